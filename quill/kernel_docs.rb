# The documentation topics of the guides, Kernel and Numeric: sections of the Markdown files
# under docs/, read when asked for. Every topic comes from docs/, so the folder holds every page
# the export has.
module Loom
  class ReadMe
  end

  module ReadMeDocs
    def docs_method_sort_order
      [:docs_hello_world, :docs_new_project, :docs_ticks_and_frames, :docs_game_state, :docs_sprites, :docs_labels,
       :docs_sounds, :docs_accessing_files, :docs_camera, :docs_wrapping_text, :docs_shaders,
       :docs_troubleshooting_performance, :docs_deployment, :docs_deployment_mobile, :docs_deployment_steam,
       :docs_quillmoss_philosophy, :docs_faq]
    end

    def __guide__ path, heading_include = ""
      DocsOrganizer.get_docsify_content path: path, heading_level: 1, heading_include: heading_include
    end

    include ApiDocsSource

    def __section_topic__ path, title
      __api_topic__ path, title
    end

    def docs_hello_world;                 __guide__ "docs/guides/getting-started.md"; end
    def docs_new_project;                 __guide__ "docs/guides/starting-a-new-project.md"; end
    def docs_ticks_and_frames;            __guide__ "docs/guides/ticks-and-frames.md"; end
    def docs_game_state;                  __section_topic__ "docs/guides/getting-started.md", "Game State"; end
    def docs_sprites;                     __section_topic__ "docs/api/outputs.md", "Sprites"; end
    def docs_labels;                      __section_topic__ "docs/api/outputs.md", "Labels"; end
    def docs_sounds;                      __section_topic__ "docs/api/outputs.md", "Sounds"; end
    def docs_accessing_files;             __guide__ "docs/guides/files-and-save-data.md"; end
    def docs_camera;                      __guide__ "docs/guides/camera.md"; end
    def docs_wrapping_text;               __guide__ "docs/guides/wrapping-text.md"; end
    def docs_shaders;                     __guide__ "docs/guides/shaders.md"; end
    def docs_troubleshooting_performance; __guide__ "docs/guides/troubleshooting-performance.md"; end
    def docs_deployment;                  __guide__ "docs/guides/deploying-to-itch.md"; end
    def docs_deployment_mobile;           __guide__ "docs/guides/deploying-to-mobile.md", "Mobile"; end
    def docs_deployment_steam;            __guide__ "docs/guides/deploying-to-mobile.md", "Steam"; end
    def docs_quillmoss_philosophy;        __guide__ "docs/misc/philosophy.md"; end
    def docs_faq;                         __guide__ "docs/misc/faq.md"; end
  end

  class ReadMe
    extend Docs
    extend ReadMeDocs
  end
end

module KernelDocs
  include ApiDocsSource

  def docs_method_sort_order
    [:docs_class, :docs_tick_count, :docs_global_tick_count, :docs_export_docs!]
  end

  def docs_class; __api_section__ "docs/api/kernel.md", "Kernel", own: true; end
  def docs_tick_count; __api_topic__ "docs/api/kernel.md", "Kernel.tick_count"; end
  def docs_global_tick_count; __api_topic__ "docs/api/kernel.md", "Kernel.global_tick_count"; end
  def docs_export_docs!; __api_topic__ "docs/api/kernel.md", "Kernel.export_docs!"; end
end

module NumericDocs
  include ApiDocsSource
  METHODS = [:frame_index, :elapsed_time, :elapsed?, :to_sf, :to_si, :new?]

  def docs_method_sort_order
    [:docs_class] + METHODS.map { |m| :"docs_#{m}" }
  end

  def docs_class; __api_section__ "docs/api/numeric.md", "Numeric", own: true; end

  METHODS.each do |m|
    define_method(:"docs_#{m}") { __api_topic__ "docs/api/numeric.md", "Numeric##{m}" }
  end
end

module Kernel
  extend Docs
  extend KernelDocs

  def self.export_docs!
    Docs.__export_all__
  end
end

class Numeric
  extend Docs
  extend NumericDocs
end
