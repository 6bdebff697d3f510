# Accessibility emulation and the accessibility step after each tick.
#
# The emulation lets a developer try the game's accessibility entries without a screen reader:
# the keyboard or the first controller walks the entries in reading order, their texts are shown
# and printed, and buttons are activated the way a screen reader activates them. The step sends
# the processed entries to the render thread as window points, where they become views.
module Loom
  class A11yEmulation
    GUIDANCE = "* INFO: A11y Emulation: No element to interact with.\n" \
               "To create A11y nodes do:\n" \
               "#+begin_src\n" \
               "  args.outputs.a11y[:some_id] = {\n" \
               "    a11y_text: \"voice over text\",\n" \
               "    a11y_trait: :label, # or :button\n" \
               "    x: ...,\n" \
               "    y: ...,\n" \
               "    w: ...,         # optional\n" \
               "    h: ...,         # optional\n" \
               "    size_enum: ..., # optional\n" \
               "    font: ...       # optional\n" \
               "  }\n" \
               "#+end_src\n" \
               "\n" \
               "NOTES:\n" \
               "- if w, h are not provided, then a11y_text will be used to compute these values\n" \
               "- if size_enum is provided (and w or h is not provided), this value\n" \
               "  will be used to compute the rect's w and h\n" \
               "- if size_px is provided (and w or h is not provided), this will\n" \
               "  take precedence over size_enum when computing the rect's w and h\n" \
               "- if font is provided, this property will be used to compute the rect's w and h.\n"

    VALUE_KEYS = [:x, :y, :w, :h, :a11y_id, :a11y_text, :a11y_trait]

    attr_reader :action, :current_key, :current_value

    def initialize runtime
      @runtime = runtime
      @enabled = false
      @action = nil
      @current_key = nil
      @current_value = nil
      @ctrl_r_disabled_at = nil
      @disabled_at = nil
    end

    def enabled?
      @enabled
    end

    def reset
      @enabled = false
    end

    def inputs
      @runtime.args.inputs
    end

    def outputs
      @runtime.args.outputs
    end

    def should_tick?
      console = @runtime.console
      return false if console.respond_to?(:visible?) && console.visible?
      if console.respond_to?(:console_toggle_key_down?) && console.console_toggle_key_down?(@runtime.args)
        return false
      end
      @enabled
    end

    def enable!
      return if @enabled
      if @ctrl_r_disabled_at && @ctrl_r_disabled_at.elapsed_time(Kernel.global_tick_count) < 60
        # The Ctrl+R that just turned the emulation off also asked for a reset.
        @ctrl_r_disabled_at = nil
        @runtime.reset_next_tick
        return
      end
      @enabled = true
      @runtime.notify! "A11y Emulation: Enabled"
    end

    def disable!
      return unless @enabled
      @disabled_at = Kernel.global_tick_count
      @enabled = false
      @runtime.notify! "A11y Emulation: Disabled"
    end

    def disable_via_ctrl_r!
      return unless @enabled
      disable!
      @ctrl_r_disabled_at = @disabled_at
    end

    def notify_extended! message:, duration: 60
      @runtime.notify_extended! message: message, duration: duration, a: 255
      puts "\n" + message
      @runtime.say message if @runtime.platform?(:mac)
    end

    # ---- reading order ----

    def entries
      processed = outputs.a11y_processed
      processed.is_a?(Hash) ? processed : {}
    end

    # Top to bottom, then left to right.
    def ordered
      entries.sort_by { |_, e| [-(e[:y] || 0), e[:x] || 0] }
    end

    def first_element
      ordered.first
    end

    def last_element
      ordered.last
    end

    # The neighbours of the current element in reading order ([key, entry] or nil).
    def prev_element
      list = ordered
      i = list.index { |k, _| k == @current_key }
      i && i > 0 ? list[i - 1] : nil
    end

    def next_element
      list = ordered
      i = list.index { |k, _| k == @current_key }
      i ? list[i + 1] : nil
    end

    # ---- before the game's tick ----

    def tick_before
      return unless should_tick?
      read_action
      inputs.clear
      perform_action if @action && @current_key
      inputs.last_active = :mouse
      @action = nil
    end

    def read_action
      keyboard = inputs.keyboard
      down = keyboard.key_down
      shift = keyboard.shift
      pad = inputs.controller_one
      pad_down = pad && pad.key_down
      pad_key = ->(name) { pad_down && pad_down.respond_to?(name) && pad_down.send(name) }
      if ((down.left_arrow || down.up_arrow) && shift) || pad_key.(:l3)
        @action = :info
        select(*first_element) if first_element
      elsif ((down.right_arrow || down.down_arrow) && shift) || pad_key.(:r3)
        @action = :info
        select(*last_element) if last_element
      elsif down.left_arrow || pad_key.(:left) || pad_key.(:up)
        take_action :nav_left
      elsif down.right_arrow || pad_key.(:right) || pad_key.(:down)
        take_action :nav_right
      elsif down.enter || down.space || pad_key.(:a)
        take_action :activate
      elsif down.backspace
        take_action :back
      elsif down.m
        take_action :magic_tap
      elsif down.i
        take_action :info
      end
    end

    def take_action action
      @action = action
      select(*first_element) if !@current_key && first_element
    end

    def select key, entry
      @current_key = key
      @current_value = slice(entry)
    end

    def slice entry
      value = {}
      VALUE_KEYS.each { |k| value[k] = entry[k] }
      value
    end

    def perform_action
      value = @current_value
      case @action
      when :nav_left, :nav_right
        navigate(@action == :nav_left ? -1 : 1)
      when :activate
        if value[:a11y_trait] == "button"
          activate
        else
          notify_extended! message: "#{value[:a11y_text]}#{value[:a11y_trait] == "label" ? " . Label." : ""}"
        end
      when :info
        notify_extended! message: "#{value[:a11y_text]}#{value[:a11y_trait] == "button" ? " . Button." : ""}"
      end
    end

    def navigate left_right
      found = Loom::Geometry.rect_navigate(rect: @current_value, rects: entries.values, left_right: left_right,
                                           up_down: 0, wrap_x: true, wrap_y: true)
      if found.nil? || found[:a11y_id] == @current_value[:a11y_id]
        notify_extended! message: left_right < 0 ? "Already at the beginning of the list." : "Already at the end of the list."
        return
      end
      select(found[:a11y_id], found)
      notify_extended! message: "#{found[:a11y_text]}#{found[:a11y_trait] == "button" ? " . Button." : ""}"
    end

    def activate
      a11y = inputs.a11y
      a11y[:activated] = true
      a11y[:activated_at] = Kernel.tick_count
      a11y[:activated_global_at] = Kernel.global_tick_count
      a11y[:activated_global_at_raw] = Kernel.global_tick_count
      a11y[:activated_id] = @current_key.to_s
      puts a11y
    end

    # ---- after the game's tick ----

    def tick_after
      return unless should_tick?
      inputs.clear
      mouse = inputs.mouse
      mouse.click = nil if mouse.respond_to?(:click=)
      mouse.up = nil if mouse.respond_to?(:up=)
      processed = entries
      if processed.empty?
        log_once_important :a11y_guidance, GUIDANCE
        @current_key = nil
        @current_value = nil
        @action = nil
        return
      end
      follow_notification processed
      if @current_key && processed.key?(@current_key)
        @current_value = slice(processed[@current_key])
      else
        @current_key = nil
        @current_value = nil
      end
      draw_focus if @current_key
      processed.each_value do |e|
        outputs.reserved << { x: e[:x] - 2, y: e[:y] - 2, w: e[:w] + 4, h: e[:h] + 4, r: 255, g: 0, b: 0, a: 128,
                              primitive_marker: :border }
      end
      @action = nil unless @current_key
    end

    def follow_notification processed
      _, note = processed.find { |_, e| e[:a11y_trait] == "notification" }
      return unless note
      target = note[:a11y_notification_target]
      if target && !target.to_s.empty?
        @runtime.notify! target.to_s
        if processed.key?(target)
          select(target, processed[target])
          notify_extended! message: processed[target][:a11y_text].to_s
        end
      else
        notify_extended! message: "\"#{note[:a11y_text]}\"."
      end
    end

    def draw_focus
      v = @current_value
      reserved = outputs.reserved
      reserved << { x: v[:x] - 2, y: v[:y] - 2, w: v[:w] + 4, h: v[:h] + 4, r: 255, g: 0, b: 0, a: 255, primitive_marker: :border }
      rect = Loom::Geometry.rect_props(v)
      cx = rect[:center][:x]
      cy = rect[:center][:y]
      id = v[:a11y_id].to_s
      if v[:a11y_trait] == "label"
        reserved << { x: cx + 1, y: cy - 1, text: id, r: 255, g: 255, b: 255, anchor_x: 0.5, anchor_y: -0.5, primitive_marker: :label }
        reserved << { x: cx, y: cy, text: id, anchor_x: 0.5, anchor_y: -0.5, primitive_marker: :label }
      else
        reserved << { x: cx + 1, y: v[:y] + v[:h] - 1, text: id, r: 255, g: 255, b: 255, anchor_x: 0.5, anchor_y: 0,
                      primitive_marker: :label }
        reserved << { x: cx, y: v[:y] + v[:h], text: id, anchor_x: 0.5, anchor_y: 0, primitive_marker: :label }
      end
    end
  end

  class Runtime
    module A11y
      # Speech on the Mac; elsewhere a notice.
      def say message
        unless platform?(:mac)
          puts "* INFO - A11y#say only supported on Mac (for now)."
          return nil
        end
        text = message.to_s.gsub("...", "elipses, ").gsub("\n", " ").gsub(".", ", ")
        @ffi_misc.say text
        nil
      end

      # Logical units to window points: equal to v when HD is off.
      def a11y_logical_to_points v
        g = @args.grid
        w = g.allscreen_w.to_f
        w_px = g.allscreen_w_px.to_f
        return v.to_f if w == 0 || w_px == 0
        v.to_f * (w_px / w) * ((g.allscreen_w_pt || w_px).to_f / w_px)
      end

      # Every 30 ticks, or at once while a notification waits, the processed entries go to the
      # render thread in game units of the game's area, y measured from its top; the render
      # thread places them in the window (and again whenever the window changes size).
      def a11y_tick_loom_engine_after
        outputs = @args.outputs
        processed = outputs.respond_to?(:a11y_processed) ? outputs.a11y_processed : nil
        return unless processed.is_a?(Hash)
        notifying = processed.any? { |_, e| e[:a11y_trait].to_s == "notification" }
        return unless notifying || Kernel.global_tick_count.zmod?(30)
        # An empty list after an empty list changes no view: it is not sent again.
        return if processed.empty? && !@a11y_nodes_sent
        @a11y_nodes_sent = !processed.empty?
        nodes = processed.map { |key, e| a11y_node(key, e) }
        nodes = nodes.sort_by { |n| [n[:y], n[:x]] }
        @ffi_draw.draw_a11ys nodes if @ffi_draw
        nil
      end

      def a11y_node key, e
        g = @args.grid
        trait = e[:a11y_trait].to_s
        # The text is the element's name alone: the view's role (a push button) is the
        # platform's to say, and a screen reader reads it after the name.
        text = e[:a11y_text].to_s
        h = (e[:h] || 0).to_f
        {
          x: g.transform_x((e[:x] || 0).to_f).to_f,
          y: g.transform_y((e[:y] || 0).to_f + h).to_f,
          w: (e[:w] || 0).to_f,
          h: h,
          a11y_id: key.to_s,
          a11y_trait: trait,
          a11y_text: text.gsub("\n", " "),
          a11y_notification_target: e[:a11y_notification_target]
        }
      end
    end
  end
end
