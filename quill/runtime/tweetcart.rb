# Tweetcart: a tiny vocabulary for games that fit in a few lines. `TICK { ... }` defines the
# game's tick, draws into a 160x90 scene (or a pixel array) scaled to the screen, and adds
# short helpers for sprites, colours and trigonometry.
module Loom
  module Tweetcart
    PALETTE = [
      [0, 0, 0], [34, 32, 52], [69, 40, 60], [102, 57, 49], [143, 86, 59], [223, 113, 38], [217, 160, 102],
      [238, 195, 154], [251, 242, 54], [153, 229, 80], [106, 190, 48], [55, 148, 110], [75, 105, 47],
      [82, 75, 36], [50, 60, 57], [63, 63, 116], [48, 96, 130], [91, 110, 225], [99, 155, 255],
      [95, 205, 228], [203, 219, 252], [255, 255, 255], [155, 173, 183], [132, 126, 135], [105, 106, 106],
      [89, 86, 82], [118, 66, 138], [172, 50, 50], [217, 87, 99], [215, 123, 186], [143, 151, 74], [138, 111, 48]
    ].freeze

    def TICK &block
      $tweetcart_tick_block = block
      define_singleton_method(:tick) { |args| Loom::Tweetcart.tick args }
      Loom::Tweetcart.install_helpers self
      nil
    end

    def self.tick args
      scene = args.outputs[:scene]
      scene.transient!
      scene.w ||= 160
      scene.h ||= 90
      scene.background_color = [0, 0, 0, 0]
      state = args.state
      state.tweetcart_state ||= { pallet_number: 0, render_method: :scene }
      state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene }
      $tweetcart_palette ||= create_palette
      $tweetcart_tick_block.call(args) if $tweetcart_tick_block
      method = state.tweetcart_state[:render_method]
      case method
      when :scene
        args.outputs.sprites << state.tweet_scene
      when :pixels
        fill_pixels args, state.tweetcart_state[:pallet_number]
        args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :pixels }
      else
        raise "I don't know how to process $args.state.tweetcart_state with value #{method}"
      end
    end

    def self.create_palette
      PALETTE.map { |r, g, b| { r: r, g: g, b: b } }
    end

    def self.fill_pixels args, palette_number
      c = ($tweetcart_palette || create_palette)[palette_number.to_i % PALETTE.length]
      abgr = 0xFF000000 | (c[:b] << 16) | (c[:g] << 8) | c[:r]
      pixels = args.pixel_array(:pixels)
      pixels.width = 160
      pixels.height = 90
      pixels.pixels.fill(abgr, 0, 160 * 90)
    end

    def self.pixel_sprite values
      colour = nil
      x, y, w, h = 0, 0, 1, 1
      case values.length
      when 2 then x, y = values
      when 3 then x, y, colour = values
      when 4 then x, y, w, h = values
      when 5 then x, y, w, h, colour = values
      else
        raise "I don't know how to render #{values} with reasonable defaults." if values.length < 7
        x, y, w, h, r, g, b = values
        colour = [r, g, b]
      end
      r, g, b, a = colour || [255, 255, 255, 255]
      { x: x, y: y, w: w || 1, h: h || 1, path: :pixel, r: r || 255, g: g || 255, b: b || 255, a: a || 255 }
    end

    def self.install_helpers main
      main.define_singleton_method(:pixels!) { $args.state.tweetcart_state[:render_method] = :pixels }
      main.define_singleton_method(:color) { |n| $args.state.tweetcart_state[:pallet_number] = n }
      clear_off = lambda { |target = :scene| $args.outputs[target].clear_before_render = false }
      main.define_singleton_method(:no_clear!, &clear_off)
      main.define_singleton_method(:no_clr!, &clear_off)
      main.define_singleton_method(:bg!) do |r = 255, g = r, b = g|
        $args.outputs[:scene].background_color = [r, g, b]
      end
      main.define_singleton_method(:slds) { $args.outputs[:scene].sprites }
      main.define_singleton_method(:sld!) { |*values| $args.outputs[:scene].sprites << Loom::Tweetcart.pixel_sprite(values) }
      main.define_singleton_method(:slds!) do |*values|
        if values.all? { |v| v.is_a?(Array) }
          values.each { |v| $args.outputs[:scene].sprites << Loom::Tweetcart.pixel_sprite(v) }
        else
          $args.outputs[:scene].sprites << Loom::Tweetcart.pixel_sprite(values)
        end
      end
      main.define_singleton_method(:sin_r) { |r| Math.sin r }
      main.define_singleton_method(:cos_r) { |r| Math.cos r }
      main.define_singleton_method(:sin) { |d| Math.sin(d * Math::PI / 180) }
      main.define_singleton_method(:cos) { |d| Math.cos(d * Math::PI / 180) }
      main.define_singleton_method(:sin_d) { |d| Math.sin(d * Math::PI / 180) }
      main.define_singleton_method(:cos_d) { |d| Math.cos(d * Math::PI / 180) }
      main.define_singleton_method(:tc) { Kernel.tick_count }
      main.define_singleton_method(:scene!) do |w = 1280, h = 720, scale = nil|
        grid = $args.grid
        scale ||= [grid.w.to_f / w, grid.h.to_f / h].min
        target = $args.outputs[:scene]
        target.w = w
        target.h = h
        sw = w * scale
        sh = h * scale
        $args.state.tweet_scene = { x: (grid.w - sw) / 2, y: (grid.h - sh) / 2, w: sw, h: sh, path: :scene }
      end
      main.define_singleton_method(:pal) { $tweetcart_palette ||= Loom::Tweetcart.create_palette }
      main.define_singleton_method(:create_tweetcart_palette) { $tweetcart_palette = Loom::Tweetcart.create_palette }
    end
  end
end

module Main
  include Loom::Tweetcart
end
