# Render passes: args.outputs (the window) and one RenderTargetOutputs per render target.
module Loom
  # Refuses += on a collection: it would replace the collection with a plain Array.
  module FlatArrayDeprecated
    def + other
      name = __collection_name__
      console = $main.respond_to?(:args) && $main.args ? $main.args.runtime.console : nil
      if console.respond_to?(:set_command_silent)
        console.set_command_silent "$loom.search_source \"outputs.#{name} +=\", \"outputs.#{name} =\", \"outputs.#{name} +\""
      end
      raise "* ERROR:\nThe + has been deprecated on the output collection\nnamed args.outputs.#{name}.\n\n"
    end
  end

  # A pass's primitive collection. Pushes flatten what a game throws at them (Hashes, objects,
  # Arrays of them, Array primitives, Enumerables) into one element per primitive; the
  # flattening and the primitive test (add_dwim, resolved?) are native.
  class OutputsArray < Array
    include FlatArrayDeprecated

    # Arrays carry no instance variables here: the collection's name comes from its class
    # (StaticSpritesOutputsArray is static_sprites).
    def __collection_name__
      base = self.class.name.split("::").last.sub("OutputsArray", "")
      name = ""
      base.each_char do |c|
        name << "_" if c >= "A" && c <= "Z" && !name.empty?
        name << c.downcase
      end
      name
    end

    def << o
      add_dwim o
    end

    def push o
      add_dwim o
    end

    def push_back o
      add_dwim o
    end

    def mark_method
      raise "OutputsArray is an abstract class and must be derived. mark_method must be overridden too."
    end

    def mark_and_id! o
      $perf_counter_primitive_is_array = ($perf_counter_primitive_is_array || 0) + 1 if o.is_a?(Array)
      return if resolved?(o)
      o.send mark_method
    end

    def array_primitive? os
      return true if os.last.is_a?(ValueType)
      return true if os.any? { |o| o.is_a?(ValueType) }
      return false if os.empty?
      second = os[1]
      return true if second.is_a?(Array) && second.length == 3 && second.all? { |v| v.is_a?(Numeric) }
      first = os[0]
      first.is_a?(Array) && first.length == 2 && first.all? { |v| v.is_a?(Numeric) }
    end
  end

  class GenericOutputsArray < OutputsArray
    def mark_method
      :mark_assert!
    end

    def resolved? o
      if o && !o.is_a?(Array) && !o.respond_to?(:primitive_marker)
        raise "* ERROR:\n#{o}\n\nI don't know how to use the above #{o.class} with SDL's FFI. Please\n" \
              "add a method on the object called ~primitive_marker~ that\n" \
              "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
              "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n\n"
      end
      super
    end
  end

  class SolidsOutputsArray < OutputsArray
    def mark_method; :mark_as_solid!; end
  end

  class StaticSolidsOutputsArray < OutputsArray
    def mark_method; :mark_as_solid!; end
  end

  class SpritesOutputsArray < OutputsArray
    def mark_method; :mark_as_sprite!; end
  end

  class StaticSpritesOutputsArray < OutputsArray
    def mark_method; :mark_as_sprite!; end
  end

  class LabelsOutputsArray < OutputsArray
    def mark_method; :mark_as_label!; end
  end

  class StaticLabelsOutputsArray < OutputsArray
    def mark_method; :mark_as_label!; end
  end

  class BordersOutputsArray < OutputsArray
    def mark_method; :mark_as_border!; end
  end

  class StaticBordersOutputsArray < OutputsArray
    def mark_method; :mark_as_border!; end
  end

  class LinesOutputsArray < OutputsArray
    def mark_method; :mark_as_line!; end
  end

  class StaticLinesOutputsArray < OutputsArray
    def mark_method; :mark_as_line!; end
  end

  # Strings pushed to the debug and reserved collections become watch labels down the
  # left of the screen, laid out again from the top every tick.
  module WatchLabels
    @@count = 0
    @@column = 1
    @@row = 0
    @@running_y = 0
    @@longest = {}
    @@primitives = []

    def self.runtime
      $main.respond_to?(:args) && $main.args ? $main.args.runtime : nil
    end

    def self.production?
      r = runtime
      r && r.respond_to?(:production?) && r.production?
    end

    def self.watch_primitives
      @@primitives
    end

    def self.watch_label_count
      @@count
    end

    def self.clear
      @@count = 0
      @@column = 1
      @@row = 0
      @@running_y = 0
      @@longest = {}
      @@primitives = []
    end

    # Width and height of a text; an estimate while no font measurement is available.
    def self.measure string, size_px
      r = runtime
      if r && r.respond_to?(:calcstringbox)
        w, h = r.calcstringbox(string, size_px: size_px)
        return [w, h]
      end
      [string.length * size_px * 0.5, size_px]
    end

    # Keyword defaults: required keywords corrupt local variables in this mruby.
    def self.prefab sender: nil, string: "", label_style: nil, background_style: nil
      style = { size_px: 20, anchor_y: 0 }
      style = label_style.dup if label_style
      size_px = style[:size_px] || 20
      if style[:size_enum]
        size_px = style[:size_enum] * 0.5 + 22
        style.delete :size_enum
      end
      style[:size_px] = size_px
      style[:anchor_y] ||= 0
      background = { path: :solid, a: 200, r: 255, g: 255, b: 255 }
      background = background_style.dup if background_style
      background[:path] = :solid if !background[:primitive_marker] && !background[:path]

      w, h = measure(string, size_px)
      longest = @@longest[@@column]
      @@longest[@@column] = { string: string, w: w, style: style } if !longest || w > longest[:w]
      @@count += 1
      @@row += 1
      @@running_y += h + 4
      grid_h = $grid ? $grid.h : 720
      if @@running_y + 10 > grid_h
        @@longest.delete @@column
        @@column += 1
        @@row = 1
        @@running_y = h + 4
        @@longest[@@column] = { string: string, w: w, style: style }
      end

      left = $grid ? $grid.x : 0
      top = $grid ? $grid.y + $grid.h : 720
      x = left
      (1...@@column).each do |c|
        entry = @@longest[c]
        x += measure(entry[:string], entry[:style][:size_px])[0] + 2 if entry
        x += 16
      end
      y = top - @@running_y
      label = style.merge(x: x + 1, y: y, text: string, __watch_label_source__: sender.class.name)
      bg = background.merge(x: x, y: y - 2, w: w + 4, h: h + 4)
      [bg, label]
    end

    def self.push source, string, label_style: nil, background_style: nil
      bg, label = prefab(sender: source, string: string, label_style: label_style, background_style: background_style)
      @@primitives << bg
      @@primitives << label
      source.__push_primitive__ bg
      source.__push_primitive__ label
    end

    def __push_primitive__ o
      add_dwim o
    end

    def watch o, label_style: nil, background_style: nil, font: nil, size_px: nil
      return if WatchLabels.production?
      text = o.nil? ? "nil" : (o.respond_to?(:to_sf) ? o.to_sf : o.to_s)
      style = label_style ? label_style.dup : nil
      if font || size_px
        style ||= { size_px: 20, anchor_y: 0 }
        style[:font] = font if font
        style[:size_px] = size_px if size_px
      end
      lines = text.split("\n")
      lines.each { |line| WatchLabels.push self, line, label_style: style, background_style: background_style }
      WatchLabels.push self, "", label_style: style, background_style: background_style if text.end_with?("\n")
      nil
    end

    def watch_ivars target, label_style: nil, background_style: nil, font: nil, size_px: nil
      return if WatchLabels.production? || target.nil?
      target.instance_variables.each do |name|
        $loom_watch_target = target
        value = begin
          Kernel.eval("$loom_watch_target.instance_variable_get(:#{name})")
        ensure
          $loom_watch_target = nil
        end
        watch "#{name}: #{value}", label_style: label_style, background_style: background_style, font: font, size_px: size_px
      end
      nil
    end

    def watch_attrs target, label_style: nil, background_style: nil, font: nil, size_px: nil
      return if WatchLabels.production? || target.nil?
      return unless target.class.respond_to?(:attributes)
      target.class.attributes.each do |name|
        watch "#{name}: #{target.send(name)}", label_style: label_style, background_style: background_style, font: font, size_px: size_px
      end
      nil
    end

    def watch_fps
      r = WatchLabels.runtime
      fps = r && r.respond_to?(:current_framerate) ? r.current_framerate : 0
      watch "FPS: #{fps}"
    end

    def __push__ o
      return watch(o) if o.is_a?(String)
      add_dwim o
    end

    def << o
      __push__ o
    end

    def push o
      __push__ o
    end
  end

  class ReservedOutputsArray < GenericOutputsArray
    include WatchLabels
  end

  class DebugOutputsArray < GenericOutputsArray
    include WatchLabels
  end

  class StaticReservedOutputsArray < GenericOutputsArray
  end

  class StaticDebugOutputsArray < GenericOutputsArray
  end

  class PrimitivesOutputsArray < GenericOutputsArray
  end

  class StaticPrimitivesOutputsArray < GenericOutputsArray
  end

  module ShaderProps
    attr_reader :shader

    def shader= value
      path = value.respond_to?(:path) ? value.path : nil
      paused = $loom && $loom.respond_to?(:paused?) && $loom.paused?
      metadata = $loom && $loom.respond_to?(:shader_metadata) ? ($loom.shader_metadata || {}) : {}
      if path && !paused && !metadata.key?(path)
        raise "* ERROR: Shader must be required before it can be used.\n\n" \
              "Shaders must be required (just like ruby files) before you can use them.\n\n" \
              "Add the following to =main.rb=:\n\n#+begin_src\n    # at the top of main.rb\n" \
              "    require \"#{path}\"\n#+end_src\n"
      end
      @shader = value
    end

    def shader_disabled?
      return true unless @shader
      path = @shader.respond_to?(:path) ? @shader.path : nil
      path.nil? || path.to_s.strip.empty?
    end
  end

  # Collections are filled with <<; assigning one would drop the collection's push rules.
  module OutputsDeprecated
    def self.__search_source__ text
      console = $loom && $loom.respond_to?(:console) ? $loom.console : nil
      console.set_command_silent "$loom.search_source \"#{text}\"" if console.respond_to?(:set_command_silent)
    end

    [:solids, :sprites, :lines, :labels, :borders, :primitives, :reserved, :static_triangles, :static_solids,
     :static_sprites, :static_lines, :static_labels, :static_borders, :static_primitives,
     :static_reserved].each do |name|
      define_method("#{name}=") do |_value|
        OutputsDeprecated.__search_source__ ".#{name} ="
        raise "* ERROR:\nThe #{name} property on outputs no longer supports\n" \
              "reassignment. Please use the << operator instead. Or if you need to\n" \
              "clear it use the .clear method instead.\n\n"
      end
    end

    def __renamed__ old_name, new_name
      OutputsDeprecated.__search_source__ ".#{old_name}"
      raise "* ERROR:\nThe property outputs.#{old_name} has been renamed.\nUse outputs.#{new_name} instead.\n\n"
    end

    def static_background_color
      __renamed__ :static_background_color, :background_color
    end

    def static_background_color= _value
      __renamed__ :static_background_color, :background_color
    end
  end

  class Outputs
    include OutputsDeprecated

    COLLECTIONS = [:solids, :sprites, :labels, :lines, :borders, :primitives, :reserved, :debug]
    STATIC_COLLECTIONS = COLLECTIONS.map { |c| "static_#{c}".to_sym }
    COLLECTION_CLASSES = {
      solids: SolidsOutputsArray, static_solids: StaticSolidsOutputsArray,
      sprites: SpritesOutputsArray, static_sprites: StaticSpritesOutputsArray,
      labels: LabelsOutputsArray, static_labels: StaticLabelsOutputsArray,
      lines: LinesOutputsArray, static_lines: StaticLinesOutputsArray,
      borders: BordersOutputsArray, static_borders: StaticBordersOutputsArray,
      primitives: PrimitivesOutputsArray, static_primitives: StaticPrimitivesOutputsArray,
      reserved: ReservedOutputsArray, static_reserved: StaticReservedOutputsArray,
      debug: DebugOutputsArray, static_debug: StaticDebugOutputsArray
    }
    A11Y_TRAITS = ["label", "notification", "button"]

    attr_accessor :target, :width, :height, :transient, :clear_before_render, :args
    attr_reader :screenshots, :a11y, :a11y_processed, :a11y_notification_queue, :sounds,
                :background_color_as_hash, :a11y_dequeue_notification_global_at
    (COLLECTIONS + STATIC_COLLECTIONS).each { |c| attr_reader c }

    def w; width; end
    def w= value; self.width = value; end
    def h; height; end
    def h= value; self.height = value; end

    def initialize args:, height: nil, width: nil, target: nil, background_color_override: nil
      @args = args
      @target = target ? target.to_s : nil
      @width = width || __grid_w__
      @height = height || __grid_h__
      @transient = false
      @clear_before_render = true
      COLLECTION_CLASSES.each { |name, klass| instance_variable_set("@#{name}", klass.new) }
      @screenshots = SpritesOutputsArray.new
      @sounds = []
      @a11y = {}
      @a11y_processed = {}
      @a11y_notification_queue = []
      @a11y_dequeue_notification_global_at = 0
      self.background_color = background_color_override || default_background_color
    end

    def __grid_w__
      @args && @args.grid ? @args.grid.w : 1280
    end

    def __grid_h__
      @args && @args.grid ? @args.grid.h : 720
    end

    def default_background_color
      [230, 230, 230, 255]
    end

    def __background_color_property__
      @target ? "args.outputs[:#{@target}].background_color" : "args.outputs.background_color"
    end

    def background_color= value
      return if value.nil?
      return if value == @background_color || value == @background_color_as_hash
      begin
        value = [value[:r], value[:g], value[:b], value[:a]] if value.is_a?(Hash)
        color = value.compact
        @background_color = color
        @background_color_as_hash = { r: color[0], g: color[1], b: color[2], a: color[3] }
      rescue Exception => e
        name = __background_color_property__
        raise e.class, "* ERROR: Failed to set background_color for Output.\nThe ~value~ sent to\n\n  #{name}=\n\n" \
                       "looks invalid\n\n  #{value} (#{value.class})\n\n~Outputs#background_color must be an ~Array~ " \
                       "with three or four values representing the background color's rgba. For example:\n\n" \
                       "#+begin_src\n  #{name} = [255, 0, 0] # red background\n#+end_src\n\n#{e}\n\n"
      end
    end

    # Nothing is drawn before the runtime is up: black, and (three values) transparent.
    def background_color
      return [0, 0, 0] if $loom.nil? || Kernel.global_tick_count < 0
      d = default_background_color
      (0..3).map { |i| @background_color[i] || d[i] }
    end

    def background_color_h
      c = background_color
      { r: c[0], g: c[1], b: c[2], a: c[3] }
    end

    def set background_color: nil
      self.background_color = background_color unless background_color.nil?
      self
    end

    def sounds= value
      @sounds = value
    end

    def audio
      @args.audio
    end

    def render_target_state
      @args.render_target_state
    end

    def rt_state
      render_target_state
    end

    def render_targets
      raise "* ERROR: ~Outputs#render_targets~ renamed to ~Outputs#render_target_state~"
    end

    def rts
      raise "* ERROR: ~Outputs#rts~ renamed to ~Outputs#rt_state~"
    end

    def tick
      @target = nil if @target && @target.to_s.empty?
      @width = __grid_w__ if @width.nil?
      @height = __grid_h__ if @height.nil?
      @a11y ||= {}
      @sounds = (@sounds || []).map { |s| Loom::Sound.parse s }
      @sounds.compact!
    end

    def can_screenshot?
      Kernel.tick_count > 0
    end

    def clear_non_static
      self.background_color = default_background_color
      @clear_before_render = true
      @screenshots.clear if can_screenshot?
      [:labels, :sprites, :lines, :solids, :borders, :primitives, :debug].each { |c| instance_variable_get("@#{c}").clear }
      @a11y.clear
      WatchLabels.clear
    end

    def clear_non_static_reserved
      @reserved.clear
      WatchLabels.clear
    end

    def clear
      clear_non_static
      STATIC_COLLECTIONS.each { |c| instance_variable_get("@#{c}").clear }
      WatchLabels.clear
    end

    def reset
      clear
      @a11y.clear
      @a11y_processed.clear
      @a11y_notification_queue.clear
      @a11y_dequeue_notification_global_at = Kernel.global_tick_count
    end

    def watch o, **opts
      @debug.watch o, **opts
    end

    def watch_ivars target, **opts
      @debug.watch_ivars target, **opts
    end

    def watch_attrs target, **opts
      @debug.watch_attrs target, **opts
    end

    def watch_fps
      @debug.watch_fps
    end

    def render_target name
      @args.render_target name
    end

    def [] name
      render_target name
    end

    def << o
      @primitives << o
    end

    def transient!
      @transient = true
      self
    end

    def serialize
      h = {}
      [:solids, :sprites, :lines, :labels, :sounds, :borders, :primitives,
       :static_solids, :static_borders, :static_sprites, :static_lines, :static_labels, :static_primitives].each do |c|
        h[c] = instance_variable_get("@#{c}").map { |o| o.respond_to?(:serialize) ? o.serialize : o }
      end
      h
    end

    def inspect
      serialize.to_s
    end

    def to_s
      inspect
    end

    # ---- accessibility entries --------------------------------------------------------------

    def __a11y_enabled__
      ($loom && $loom.respond_to?(:a11y_enabled?)) ? !!$loom.a11y_enabled? : false
    end

    def __production__
      $loom && $loom.respond_to?(:production?) && $loom.production?
    end

    def a11y_pending_notifications?
      @a11y_processed.any? { |_, e| e[:a11y_trait] == "notification" } || !@a11y_notification_queue.empty?
    end

    def a11y_clear_pending_notifications!
      @a11y_notification_queue.clear
      @a11y_dequeue_notification_global_at = Kernel.global_tick_count
    end

    # The game's entries keyed by text, their texts as Strings, with the defaults filled in.
    def a11y_scrub
      now = Kernel.global_tick_count
      scrubbed = {}
      @a11y.each do |key, entry|
        next if entry.nil?
        e = entry.respond_to?(:as_hash) ? entry.as_hash.dup : entry.dup
        id = key.to_s
        e[:a11y_id] = id
        [:a11y_trait, :a11y_notification_target, :a11y_text].each { |k| e[k] = e[k].to_s unless e[k].nil? }
        e[:a11y_notification_debounce] ||= 0
        e[:a11y_created_global_at] ||= now
        e[:a11y_hidden] = false if e[:a11y_hidden].nil?
        e.delete(:w) if e.key?(:w) && e[:w].nil?
        e.delete(:h) if e.key?(:h) && e[:h].nil?
        scrubbed[id] = e
      end
      scrubbed
    end

    def __a11y_measure__ text, size_enum, size_px, font
      if $loom && $loom.respond_to?(:calcstringbox)
        return $loom.calcstringbox(text, size_enum: size_enum, size_px: size_px, font: font)
      end
      px = size_px || 22 + 2 * (size_enum || 0)
      [text.length * px * 0.5, px]
    end

    def __a11y_rect__ e
      trait = e[:a11y_trait]
      return { x: 0, y: 0, w: 0, h: 0 } if trait == "notification"
      rect = { x: e[:x], y: e[:y], w: e[:w], h: e[:h], anchor_x: e[:anchor_x], anchor_y: e[:anchor_y] }
      if trait == "label"
        rect[:anchor_y] = 1 if rect[:anchor_y].nil?
        rect[:anchor_x] = 0 if rect[:anchor_x].nil?
        if rect[:w].nil? || rect[:h].nil?
          longest = (e[:a11y_text] || "").split("\n").inject("") { |best, l| l.length > best.length ? l : best }
          w, h = __a11y_measure__(longest, e[:size_enum], e[:size_px], e[:font])
          rect[:w] = w
          rect[:h] = h
        end
      end
      # Without a size there is nothing to anchor; the checks report such an entry.
      return rect if rect[:w].nil? || rect[:h].nil?
      props = Loom::Geometry.rect_props(rect)
      { x: props[:x], y: props[:y], w: props[:w], h: props[:h] }
    end

    def get_a11y_entry_error entries, key, entry
      prefix = "* ERROR: A11y invalid for #{key}."
      suffix = "\n#{entry}\n"
      unless key.is_a?(String) && !key.empty?
        return "#{prefix} The key must be of type Symbol or String and have a length greater than zero.#{suffix}"
      end
      trait = entry[:a11y_trait]
      unless A11Y_TRAITS.include?(trait)
        return "#{prefix} ~:a11y_trait~ must be either ~:label~, :notification, or ~:button~.#{suffix}"
      end
      target = entry[:a11y_notification_target]
      text = entry[:a11y_text]
      if trait == "notification"
        return "#{prefix} ~:a11y_notification_target~ must be set or ~:a11y_text~ must be set.#{suffix}" if target.nil? && text.nil?
        return "#{prefix} ~:a11y_notification_target~ and ~:a11y_text~ cannot both be set.#{suffix}" if target && text
      end
      if trait == "button" && (entry[:w].nil? || entry[:h].nil?)
        return "#{prefix} ~:w~ and ~:h~ must be set for a ~:a11y_trait~ with value of ~:button~.#{suffix}"
      end
      nil
    end

    def __a11y_activated_this_tick__
      inputs = @args && @args.inputs
      a11y = inputs && inputs.respond_to?(:a11y) ? inputs.a11y : nil
      a11y.is_a?(Hash) && a11y[:activated_global_at] == Kernel.global_tick_count
    end

    def __a11y_queue_notifications__ now
      notifications = @a11y_processed.select { |_, e| e[:a11y_trait] == "notification" }
      if notifications.any? { |_, e| e[:a11y_notification_target] }
        @a11y_notification_queue.reject! do |n|
          e = n[:a11y_entry]
          e[:a11y_notification_target].nil? && e[:a11y_created_global_at] + e[:a11y_notification_debounce] <= now
        end
        @a11y_dequeue_notification_global_at = now
      end
      notifications.each do |id, e|
        @a11y_notification_queue << { a11y_id: id, a11y_entry: e }
        @a11y_processed.delete id
      end
      @a11y_dequeue_notification_global_at = now + 60 if __a11y_activated_this_tick__
    end

    def __a11y_dequeue_notification__ now
      return if now < (@a11y_dequeue_notification_global_at || 0)
      due = @a11y_notification_queue.select do |n|
        e = n[:a11y_entry]
        e[:a11y_created_global_at] + e[:a11y_notification_debounce] <= now
      end
      return if due.empty?
      n = due.inject { |best, c| __a11y_due_at__(c) < __a11y_due_at__(best) ? c : best }
      @a11y_notification_queue.delete n
      e = n[:a11y_entry]
      target = e[:a11y_notification_target]
      if target && !@a11y_processed.key?(target)
        log "A11y Notification Warning: A11y Notification Target does not exist: #{target}. Skipping."
        return
      end
      @a11y_processed[n[:a11y_id]] = e
      @a11y_dequeue_notification_global_at = if target
                                               now + 120
                                             else
                                               now + 60 * (e[:a11y_text] || "").split(" ").length / 2
                                             end
    end

    def __a11y_due_at__ n
      e = n[:a11y_entry]
      e[:a11y_created_global_at] + e[:a11y_notification_debounce]
    end

    def tick_a11y
      unless __a11y_enabled__
        @a11y.clear
        return
      end
      now = Kernel.global_tick_count
      @a11y_processed.clear
      begin
        a11y_scrub.each do |id, e|
          next if e[:a11y_hidden]
          processed = __a11y_rect__(e)
          [:a11y_id, :a11y_text, :a11y_trait, :a11y_notification_target, :a11y_notification_debounce,
           :a11y_created_global_at].each { |k| processed[k] = e[k] }
          @a11y_processed[id] = processed
        end
        __a11y_queue_notifications__ now
        __a11y_dequeue_notification__ now
        errors = []
        @a11y_processed.keys.each do |id|
          error = get_a11y_entry_error(@a11y_processed, id, @a11y_processed[id])
          next unless error
          errors << error
          @a11y_processed.delete id
        end
        raise errors.join("\n") if !errors.empty? && !__production__
      ensure
        @a11y.clear
      end
      nil
    end
  end

  class TopLevelOutputs < Outputs
    include ShaderProps

    def background_color= value
      super
      @background_color_as_hash[:a] = nil if @background_color_as_hash
      @background_color_as_hash
    end
  end

  class RenderTargetOutputs < Outputs
    include ShaderProps
    attr_reader :rt_data

    def initialize args:, height: nil, width: nil, target: nil, background_color_override: nil, render_target_data: nil
      super(args: args, height: height, width: width, target: target, background_color_override: background_color_override)
      @rt_data = render_target_data
      @transient = true
    end

    def data
      @rt_data
    end

    # The size is the render target's own: the entry keeps it for the next tick's pass.
    # (The runtime's clearing sets nil, which the entry does not take.)
    def width= value
      @width = value
      @rt_data[:w] = value if @rt_data && !value.nil?
    end

    def height= value
      @height = value
      @rt_data[:h] = value if @rt_data && !value.nil?
    end

    def w= value
      self.width = value
    end

    def h= value
      self.height = value
    end

    def set w: nil, h: nil, background_color: nil, clear_before_render: nil
      self.width = w unless w.nil?
      self.height = h unless h.nil?
      self.background_color = background_color unless background_color.nil?
      @clear_before_render = clear_before_render unless clear_before_render.nil?
      self
    end
  end

  class RenderTargetState
    include Enumerable
    attr_reader :global_last_changed_at, :__data__, :args
    attr_writer :global_last_changed_at

    def initialize args
      @args = args
      @global_last_changed_at = 0
      @__data__ = {}
    end

    def [] name
      @__data__[name.to_s]
    end

    def []= name, value
      @__data__[name.to_s] = value
    end

    def queued? name
      @__data__.key?(name.to_s)
    end

    def ready? name
      entry = self[name]
      entry ? entry[:ready] : false
    end

    def each(&block)
      @__data__.each(&block)
    end
  end

  class PixelArray
    attr_accessor :width, :height, :pixels
    alias_method :w, :width
    alias_method :w=, :width=
    alias_method :h, :height
    alias_method :h=, :height=

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end
  end
end
