# Documentation topics read from the Markdown files of the engine's API under docs/api/.
module OutputsDocs
  extend ApiDocsSource
  include ApiDocsSource
  def docs_class; __api_section__ "docs/api/outputs.md", "Outputs"; end
end

module InputsDocs
  include ApiDocsSource
  def docs_class; __api_section__ "docs/api/inputs.md", "Inputs"; end
end

module GridDocs
  include ApiDocsSource
  def docs_class; __api_section__ "docs/api/grid.md", "Grid"; end
end

module GeometryDocs
  extend ApiDocsSource
  include ApiDocsSource
  METHODS = [:intersect_rect?, :inside_rect?, :scale_rect, :scale_rect_extended, :anchor_rect, :angle, :angle_from,
             :angle_to, :angle_turn_direction, :distance, :point_inside_circle?, :center_inside_rect, :ray_test,
             :line_rise_run, :line_intersect, :ray_intersect, :rotate_point, :find_intersect_rect,
             :find_all_intersect_rect, :find_intersect_rect_quad_tree, :find_all_intersect_rect_quad_tree,
             :create_quad_tree, :line_angle, :vec2_dot_product, :vec2_normalize, :rect_normalize, :line_vec2,
             :vec2_magnitude, :distance_squared, :vec2_normal, :circle_intersect_line?, :line_normal,
             :point_on_line?, :find_collisions, :rect_navigate]

  def docs_method_sort_order
    [:docs_class] + METHODS.map { |m| :"docs_#{m}" }
  end

  def docs_class; __api_section__ "docs/api/geometry.md", "Geometry", own: true; end
  __api_methods__ "docs/api/geometry.md", *METHODS
end

module ArgsDocs
  include ApiDocsSource
  def docs_method_sort_order; [:docs_audio, :docs_easing, :docs_pixel_array, :docs_cvars]; end
  def docs_audio;       __api_section__ "docs/api/audio.md", "Audio"; end
  def docs_easing;      __api_section__ "docs/api/easing.md", "Easing"; end
  def docs_pixel_array; __api_section__ "docs/api/pixel-arrays.md", "Pixel Arrays"; end
  def docs_cvars;       __api_section__ "docs/api/cvars.md", "CVars"; end
end

module LayoutDocs
  extend ApiDocsSource
  include ApiDocsSource
  def docs_method_sort_order; [:docs_class, :docs_rect, :docs_rect_group, :docs_rects, :docs_debug_primitives]; end
  def docs_class; __api_section__ "docs/api/layout.md", "Layout", own: true; end
  __api_methods__ "docs/api/layout.md", :rect, :rect_group, :rects, :debug_primitives
end

module ArrayDocs
  extend ApiDocsSource
  include ApiDocsSource
  METHODS = [:map_2d, :include_any?, :any_intersect_rect?, :map, :each, :reject_nil, :reject_false, :product]

  def docs_method_sort_order
    [:docs_class] + METHODS.map { |m| :"docs_#{m}" }
  end

  def docs_class; __api_section__ "docs/api/array.md", "Array", own: true; end
  __api_methods__ "docs/api/array.md", *METHODS
end

module Loom
  class Outputs;  extend Docs; extend OutputsDocs;  end
  class Inputs;   extend Docs; extend InputsDocs;   end
  module Geometry; extend Docs; extend GeometryDocs; end
  class Args;     extend Docs; extend ArgsDocs;     end
  class Layout;   extend Docs; extend LayoutDocs;   end
  class Grid;     extend Docs; extend GridDocs;     end
end

class Array
  extend Docs
  extend ArrayDocs
end
