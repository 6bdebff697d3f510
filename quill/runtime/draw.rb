# Pass properties the scene builder reads, and clearing the passes at the start of a tick.
module Loom
  class Runtime
    module Draw
      def passes
        @args.passes
      rescue Exception => e
        pretty_print_exception_and_export! e
        pause!
        []
      end

      def target pass
        pass ? pass.target : nil
      end

      def render_width pass
        pass ? pass.width : 0
      end

      def render_height pass
        pass ? pass.height : 0
      end

      def render_transient pass
        pass ? pass.transient : false
      end

      def pixel_arrays
        @args.pixel_arrays.each do |name, pa|
          next unless pa.pixels.length == pa.width * pa.height
          @ffi_draw.upload_pixel_array name.to_s, pa.width.to_i, pa.height.to_i, pa.pixels
        end
        nil
      rescue Exception => e
        pretty_print_exception_and_export! e
        pause!
        nil
      end

      def take_screenshot
        !@args.outputs.screenshots.empty?
      end

      # Reads an attribute that a primitive may lack (anchors, scale quality).
      def __draw_attr__ p, name
        p.respond_to?(name) ? p.send(name) : nil
      end

      def __draw_prepare__ p
        p.is_a?(OpenEntity) ? p.as_hash : p
      end

      def __unknown_primitive_message__ p
        "* ERROR:\n#{p}\n\nI don't know how to use the above #{p.class} with SDL's FFI. Please\n" \
        "add a method on the object called ~primitive_marker~ that\n" \
        "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
        "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n\n"
      end

      def primitive_contract_help name
        Loom::Primitive.primitive_contract_help name
      end

      def raise_conversion_for_rendering_failed p, e, name
        help = primitive_contract_help(name)
        raise e, "* ERROR:\nFailed to convert #{p} for rendering (#{name}).\n\n" \
                 "A primitive must respond to :primitive_marker, and then subsequently\n" \
                 "respond to ALL the methods required for that specific marker:\n\n" \
                 "#{help}\n#{e.message}\n"
      end

      SOLID_DEPRECATION = "* WARNING: ~solid~ primitives have been deprecated. Use ~sprite~.\n\nINSTEAD OF:\n\n" \
                          "  args.outputs.solids << { x: 0, y: 0, w: 100, h: 100, r: 255, g: 0, b: 0 }\n\n" \
                          "DO:\n\n" \
                          "  args.outputs.sprites << { x: 0, y: 0, w: 100, h: 100, r: 255, g: 0, b: 0, path: :solid }\n"

      def draw_solid s
        return unless s
        return s.draw_override @ffi_draw if s.respond_to?(:draw_override)
        s = __draw_prepare__ s
        log_once :solids_deprecated, SOLID_DEPRECATION if respond_to?(:log_once)
        if s.w.nil? && s.h.nil?
          @ffi_draw.draw_triangle_2 s.x, s.y, s.x2, s.y2, s.x3, s.y3, s.r, s.g, s.b, s.a,
                                    nil, nil, nil, nil, nil, nil, nil, s.blendmode_enum || 1,
                                    s.r2, s.g2, s.b2, s.a2, s.r3, s.g3, s.b3, s.a3
        else
          @ffi_draw.draw_solid_3 s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1,
                                 __draw_attr__(s, :anchor_x) || 0, __draw_attr__(s, :anchor_y) || 0
        end
      rescue Exception => e
        raise_conversion_for_rendering_failed s, e, :solid
      end

      def draw_sprite s
        return unless s
        return s.draw_override @ffi_draw if s.respond_to?(:draw_override)
        s = __draw_prepare__ s
        if s.w.nil? && s.h.nil?
          @ffi_draw.draw_triangle s.x, s.y, s.x2, s.y2, s.x3, s.y3, s.r || 255, s.g || 255, s.b || 255, s.a || 255,
                                  s.path || "pixel", s.source_x, s.source_y, s.source_x2, s.source_y2,
                                  s.source_x3, s.source_y3, s.blendmode_enum || 1
        elsif s.is_a?(Hash)
          @ffi_draw.draw_sprite_hash s
        else
          @ffi_draw.draw_sprite_6 s.x, s.y, s.w, s.h, (s.path || "pixel").to_s, s.angle, s.a, s.r, s.g, s.b,
                                  s.tile_x, s.tile_y, s.tile_w, s.tile_h, !!s.flip_horizontally, !!s.flip_vertically,
                                  s.angle_anchor_x, s.angle_anchor_y, s.source_x, s.source_y, s.source_w, s.source_h,
                                  s.blendmode_enum || 1, __draw_attr__(s, :anchor_x), __draw_attr__(s, :anchor_y),
                                  __draw_attr__(s, :scale_quality_enum)
        end
      rescue Exception => e
        raise_conversion_for_rendering_failed s, e, :sprite
      end

      def draw_label l
        return unless l
        return l.draw_override @ffi_draw if l.respond_to?(:draw_override)
        l = __draw_prepare__ l
        @ffi_draw.draw_label_5 l.x, l.y, (l.text || "").to_s, l.size_enum, l.alignment_enum, l.r, l.g, l.b, l.a,
                               l.font, l.vertical_alignment_enum || 2, l.blendmode_enum || 1,
                               __draw_attr__(l, :size_px), __draw_attr__(l, :anchor_x), __draw_attr__(l, :anchor_y)
      rescue Exception => e
        raise_conversion_for_rendering_failed l, e, :label
      end

      def draw_line l
        return unless l
        return l.draw_override @ffi_draw if l.respond_to?(:draw_override)
        l = __draw_prepare__ l
        if l.x2
          @ffi_draw.draw_line_2 l.x, l.y, l.x2, l.y2, l.r, l.g, l.b, l.a, l.blendmode_enum || 1
        else
          w = l.w || 0
          w = 1 if w == 0
          h = l.h || 0
          h = 1 if h == 0
          @ffi_draw.draw_line_2 l.x, l.y, l.x + w - 1, l.y + h - 1, l.r, l.g, l.b, l.a, l.blendmode_enum || 1
        end
      rescue Exception => e
        raise_conversion_for_rendering_failed l, e, :line
      end

      def draw_border s
        return unless s
        return s.draw_override @ffi_draw if s.respond_to?(:draw_override)
        s = __draw_prepare__ s
        @ffi_draw.draw_border_3 s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1,
                                __draw_attr__(s, :anchor_x) || 0, __draw_attr__(s, :anchor_y) || 0
      rescue Exception => e
        raise_conversion_for_rendering_failed s, e, :border
      end

      def draw_screenshot s
        return unless s
        return s.draw_override @ffi_draw if s.respond_to?(:draw_override)
        s = __draw_prepare__ s
        r, g, b, a = __screenshot_key__ s
        @ffi_draw.draw_screenshot (s.path || "").to_s, s.x, s.y, s.w, s.h, s.angle, a, r, g, b,
                                  s.tile_x, s.tile_y, s.tile_w, s.tile_h, !!s.flip_horizontally, !!s.flip_vertically,
                                  s.angle_anchor_x, s.angle_anchor_y, s.source_x, s.source_y, s.source_w, s.source_h
      rescue Exception => e
        raise_conversion_for_rendering_failed s, e, :screenshot
      end

      # The colour key of a screenshot: only a game that gives one (any of r, g, b, a) makes
      # pixels transparent; a missing part of a given key is 0. Without one every pixel keeps
      # its alpha (a key alpha of 255 changes nothing).
      def __screenshot_key__ s
        key = [s.r, s.g, s.b, s.a]
        return [0, 0, 0, 255] if key.all?(&:nil?)
        key.map { |v| v || 0 }
      end

      def draw_screenshots
        @args.outputs.screenshots.each { |s| draw_screenshot s }
        nil
      end

      def draw_primitive p
        return unless p
        return p.draw_override @ffi_draw if p.respond_to?(:draw_override)
        case p.primitive_marker
        when :solid then draw_solid p
        when :sprite then draw_sprite p
        when :label then draw_label p
        when :line then draw_line p
        when :border then draw_border p
        else
          raise __unknown_primitive_message__(p)
        end
      rescue Exception => e
        pretty_print_exception_and_export! e
        pause!
        nil
      end

      def clear_draw_primitives pass
        pass.target = nil
        pass.width = nil
        pass.height = nil
        pass.clear_non_static if @slowmo_debounce.nil?
        pass.clear_non_static_reserved
      end

      def clear_draw_passes
        clear_draw_primitives @args.outputs
        @args.passes.each { |pass| clear_draw_primitives pass }
        @args.passes.clear
        @args.clear_render_targets
        @args.clear_pixel_arrays
      end
    end

    # The same primitives in three dimensions: every call carries z, and nothing is anchored.
    module DrawVR
      def __draw_vr_z__ p
        p.respond_to?(:z) ? p.z : nil
      end

      def draw_vr_solid s
        return unless s
        return s.draw_override @ffi_draw if s.respond_to?(:draw_override)
        s = __draw_prepare__ s
        if s.w.nil? && s.h.nil?
          z = __draw_vr_z__(s)
          @ffi_draw.draw_vr_triangle s.x, s.y, z, s.x2, s.y2, z, s.x3, s.y3, z, s.r, s.g, s.b, s.a,
                                     nil, nil, nil, nil, nil, nil, nil, s.blendmode_enum || 1
        else
          @ffi_draw.draw_vr_solid s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1, __draw_vr_z__(s)
        end
      rescue Exception => e
        raise_conversion_for_rendering_failed s, e, :solid
      end

      def draw_vr_sprite s
        return unless s
        return s.draw_override @ffi_draw if s.respond_to?(:draw_override)
        s = __draw_prepare__ s
        z = __draw_vr_z__(s)
        if s.w.nil? && s.h.nil?
          @ffi_draw.draw_vr_triangle s.x, s.y, z, s.x2, s.y2, z, s.x3, s.y3, z, s.r || 255, s.g || 255, s.b || 255,
                                     s.a || 255, s.path || "pixel", s.source_x, s.source_y, s.source_x2, s.source_y2,
                                     s.source_x3, s.source_y3, s.blendmode_enum || 1
        else
          @ffi_draw.draw_vr_sprite s.x, s.y, s.w, s.h, (s.path || "").to_s, s.angle, s.a, s.r, s.g, s.b,
                                   s.tile_x, s.tile_y, s.tile_w, s.tile_h, !!s.flip_horizontally, !!s.flip_vertically,
                                   s.angle_anchor_x, s.angle_anchor_y, s.source_x, s.source_y, s.source_w, s.source_h,
                                   s.blendmode_enum || 1, z, __draw_attr__(s, :angle_x), __draw_attr__(s, :angle_y)
        end
      rescue Exception => e
        raise_conversion_for_rendering_failed s, e, :sprite
      end

      def draw_vr_label l
        return unless l
        return l.draw_override @ffi_draw if l.respond_to?(:draw_override)
        l = __draw_prepare__ l
        @ffi_draw.draw_vr_label l.x, l.y, (l.text || "").to_s, l.size_enum, l.alignment_enum, l.r, l.g, l.b, l.a,
                                l.font, l.vertical_alignment_enum || 2, l.blendmode_enum || 1, __draw_vr_z__(l)
      rescue Exception => e
        raise_conversion_for_rendering_failed l, e, :label
      end

      def draw_vr_line l
        return unless l
        return l.draw_override @ffi_draw if l.respond_to?(:draw_override)
        l = __draw_prepare__ l
        if l.x2
          @ffi_draw.draw_vr_line l.x, l.y, l.x2, l.y2, l.r, l.g, l.b, l.a, l.blendmode_enum || 1, __draw_vr_z__(l)
        else
          w = l.w || 0
          w = 1 if w == 0
          h = l.h || 0
          h = 1 if h == 0
          @ffi_draw.draw_vr_line l.x, l.y, l.x + w - 1, l.y + h - 1, l.r, l.g, l.b, l.a, l.blendmode_enum || 1,
                                 __draw_vr_z__(l)
        end
      rescue Exception => e
        raise_conversion_for_rendering_failed l, e, :line
      end

      def draw_vr_border s
        return unless s
        return s.draw_override @ffi_draw if s.respond_to?(:draw_override)
        s = __draw_prepare__ s
        @ffi_draw.draw_vr_border s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.blendmode_enum || 1, __draw_vr_z__(s)
      rescue Exception => e
        raise_conversion_for_rendering_failed s, e, :border
      end

      def draw_vr_primitive p
        return unless p
        return p.draw_override @ffi_draw if p.respond_to?(:draw_override)
        case p.primitive_marker
        when :solid then draw_vr_solid p
        when :sprite then draw_vr_sprite p
        when :label then draw_vr_label p
        when :line then draw_vr_line p
        when :border then draw_vr_border p
        else
          raise __unknown_primitive_message__(p)
        end
      end
    end

    module Autocomplete
    end

    module Deprecated
      def current_framerate_raw
        raise "  * ERROR:\n  current_framerate_raw has been deprecated, use current_framerate instead.\n\n"
      end

      def suppress_print_help_when_mouse_clicked
        raise "* ERROR: loom.suppress_print_help_when_mouse_clicked has been deprecated. Use loom.log_level which can have the value of :on or :off."
      end

      def suppress_framerate_warning
        raise "* ERROR: loom.suppress_framerate_warning has been deprecated. Use loom.log_level which can have the value of :on or :off."
      end

      def suppress_print_help_when_mouse_clicked= value
        raise "* ERROR: loom.suppress_print_help_when_mouse_clicked has been deprecated. Use loom.log_level = :off."
      end

      def suppress_framerate_warning= value
        raise "* ERROR: loom.suppress_framerate_warning has been deprecated. Use loom.log_level = :off."
      end

      def take_screenshot= value
        raise "* ERROR: loom.take_screenshot= has been deprecated. Instead do: args.outputs.screenshots << [0, 0, 1280, 720 'screenshot.png']."
      end
    end
  end
end
