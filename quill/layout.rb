# The layout grid of cells and gutters (args.layout, $layout).
module Loom
  class Layout
    attr_accessor :aspect_ratio_w, :aspect_ratio_h, :orientation, :left, :bottom, :origin_name
    attr_writer :w, :h

    def initialize w, h, aspect_ratio_w, aspect_ratio_h, orientation
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      @left = 0
      @bottom = 0
    end

    def tick_before x, y, w, h, aspect_ratio_w, aspect_ratio_h, orientation, origin_name
      @left = x
      @bottom = y
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      @origin_name = origin_name
    end

    def reset
    end

    def serialize
      { w: @w, h: @h, orientation: @orientation }
    end
  end
end
