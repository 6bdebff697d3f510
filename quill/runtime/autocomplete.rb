# Code completion for the console's Tab key and for editors, source search and "did you mean".
# Completion finds the object before the dot as the console would evaluate it: locals, globals
# and constants, then each name after a dot as an entity's property or a Hash's key, an instance
# variable, or else a call of a method that needs no argument (never one ending in "!" or "=",
# and never an entity's or a Hash's missing key, so completion neither mutates nor grows the
# state); the object found is then asked for its autocomplete_methods, the list each object keeps
# for completion.
module Loom
  class Runtime
    module Autocomplete
      ENTITY_INTERNALS = [:entity_keys_by_ref, :entity_name, :as_hash, :clear!, :created_at_elapsed, :entity_id,
                          :entity_id=, :tick_count=, :global_created_at_elapsed, :load_entity_data!, :meta, :meta!,
                          :new?, :old?, :__original_eq_eq__, :set!, :update_entity_keys_by_ref, :with_meta]
      NAME_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$@?!:."

      KERNEL_METHODS = Kernel.instance_method(:methods)
      KERNEL_IVAR_DEFINED = Kernel.instance_method(:instance_variable_defined?)
      KERNEL_IVAR_GET = Kernel.instance_method(:instance_variable_get)
      KERNEL_IS_A = Kernel.instance_method(:is_a?)
      KERNEL_RESPOND_TO = Kernel.instance_method(:respond_to?)
      KERNEL_METHOD = Kernel.instance_method(:method)

      UNRESOLVED = Object.new

      class << self
        def instance_of_kind? obj, klass
          KERNEL_IS_A.bind(obj).call(klass)
        end

        def ivar obj, name
          return UNRESOLVED unless KERNEL_IVAR_DEFINED.bind(obj).call(name)
          KERNEL_IVAR_GET.bind(obj).call(name)
        end

        # The method names of an object, read with Kernel's own `methods`, without what every
        # Object answers and without the engine's private names.
        def methods_of obj
          names = KERNEL_METHODS.bind(obj).call
          common = Object.const_defined?(:OBJECT_METHODS_EXCLUDED_FROM_AUTOCOMPLETE) ? OBJECT_METHODS_EXCLUDED_FROM_AUTOCOMPLETE : []
          names = names - common - Object.instance_methods
          names -= Deprecated.instance_methods if instance_of_kind?(obj, Loom::Runtime)
          names.reject { |m| m.to_s.start_with?("__") }.sort
        end

        # The property names of an entity or the Symbol keys of a Hash.
        def keys_of obj
          if instance_of_kind?(obj, Loom::OpenEntity)
            h = ivar(obj, :@hash)
            h.is_a?(Hash) ? h.keys.select { |k| k.is_a?(Symbol) } - Loom::OpenEntity::RESERVED_KEYS - ENTITY_INTERNALS : []
          elsif instance_of_kind?(obj, Hash)
            obj.keys.select { |k| k.is_a?(Symbol) }
          else
            []
          end
        end

        # Property names and methods of an object for completion after "obj.".
        def members_of obj
          keys = keys_of(obj)
          methods = methods_of(obj)
          # Entities share their property readers and the geometry helpers: list the entity's own keys.
          methods = methods - Loom::Geometry.instance_methods - ENTITY_INTERNALS if instance_of_kind?(obj, Loom::OpenEntity)
          (keys + methods).uniq
        end

        # What the console offers after "obj.": the object's own autocomplete_methods (an
        # entity's property paths, a game class's chosen names), and a Hash's keys before them.
        # An object without a usable list falls back to its method names.
        def completion_names obj
          keys = instance_of_kind?(obj, Hash) ? keys_of(obj) : []
          list = begin
            KERNEL_RESPOND_TO.bind(obj).call(:autocomplete_methods) ? obj.autocomplete_methods : nil
          rescue Exception
            nil
          end
          list = methods_of(obj) unless list.is_a?(Array)
          keys + list
        end

        # The value a name chain such as "$loom.console" or "args.state.player" stands for,
        # found without calling any of its methods; UNRESOLVED when that is not possible.
        def resolve chain, locals = {}
          segments = chain.split(".")
          return UNRESOLVED if segments.empty? || segments.any? { |s| s.empty? }
          obj = resolve_first segments[0], locals
          segments[1..-1].each do |name|
            return UNRESOLVED if obj.equal?(UNRESOLVED)
            obj = resolve_member obj, name
          end
          obj
        end

        def name? text
          text.split("").all? { |c| NAME_CHARS.include?(c) }
        end

        def resolve_first name, locals
          return UNRESOLVED unless name?(name)
          if name.start_with?("$")
            sym = name.to_sym
            return UNRESOLVED unless global_variables.include?(sym)
            return eval(name)
          end
          return resolve_constant(name) if name[0] >= "A" && name[0] <= "Z"
          sym = name.to_sym
          return locals[sym] if locals.key?(sym)
          case name
          when "args" then $args
          when "loom" then $loom
          when "state" then $state
          when "wizards" then $wizards
          when "self" then ConsoleEvaluator
          else UNRESOLVED
          end
        end

        def resolve_constant path
          obj = Object
          path.split("::").each do |part|
            return UNRESOLVED if part.empty? || !(part[0] >= "A" && part[0] <= "Z")
            return UNRESOLVED unless instance_of_kind?(obj, Module) && obj.const_defined?(part.to_sym)
            obj = obj.const_get(part.to_sym)
          end
          obj
        end

        def resolve_member obj, name
          return resolve_constant_in(obj, name) if name.include?("::")
          return UNRESOLVED if name.end_with?("?") || name.end_with?("!") || name.end_with?("=")
          sym = name.to_sym
          if instance_of_kind?(obj, Loom::OpenEntity)
            h = ivar(obj, :@hash)
            return h[sym] if h.is_a?(Hash) && h.key?(sym)
            return UNRESOLVED
          end
          if instance_of_kind?(obj, Hash)
            return obj[sym] if obj.key?(sym)
            return obj[name] if obj.key?(name)
          end
          value = ivar(obj, :"@#{name}")
          return value unless value.equal?(UNRESOLVED)
          call_member obj, sym
        rescue Exception
          UNRESOLVED
        end

        # The value of a public method that takes no argument (what `obj.name` evaluates to).
        def call_member obj, sym
          return UNRESOLVED unless KERNEL_RESPOND_TO.bind(obj).call(sym)
          return UNRESOLVED if KERNEL_METHOD.bind(obj).call(sym).arity > 0
          obj.__send__(sym)
        end

        def resolve_constant_in obj, name
          head, *rest = name.split("::")
          obj = resolve_member(obj, head) unless head.empty?
          rest.each do |part|
            return UNRESOLVED unless instance_of_kind?(obj, Module) && obj.const_defined?(part.to_sym)
            obj = obj.const_get(part.to_sym)
          end
          obj
        end

        # Splits the text before the cursor into what stays (head), the object chain and the
        # partial name being completed.
        def console_completion_parts text
          i = text.bytesize
          i -= 1 while i > 0 && NAME_CHARS.include?(text.byteslice(i - 1, 1))
          head = text.byteslice(0, i)
          token = text.byteslice(i, text.bytesize - i)
          dot = token.rindex(".")
          colons = token.rindex("::")
          if dot && (!colons || dot > colons)
            { head: head + token[0..dot], receiver: token[0...dot], prefix: token[(dot + 1)..-1], separator: "." }
          elsif colons
            { head: head + token[0..(colons + 1)], receiver: token[0...colons], prefix: token[(colons + 2)..-1], separator: "::" }
          else
            { head: head, receiver: nil, prefix: token, separator: nil }
          end
        end

        def console_candidates parts, evaluator
          prefix = parts[:prefix].to_s
          names = if parts[:receiver].nil?
                    __free_names__ prefix, evaluator
                  else
                    obj = parts[:receiver].empty? ? UNRESOLVED : resolve(parts[:receiver], evaluator.locals)
                    if obj.equal?(UNRESOLVED)
                      []
                    elsif parts[:separator] == "::"
                      instance_of_kind?(obj, Module) ? obj.constants : []
                    else
                      completion_names(obj)
                    end
                  end
          names.map(&:to_s).select { |n| n.start_with?(prefix) }.uniq.sort
        end

        def __free_names__ prefix, evaluator
          return global_variables if prefix.start_with?("$")
          return Object.constants if prefix[0] && prefix[0] >= "A" && prefix[0] <= "Z"
          evaluator.locals.keys + [:args, :loom, :state, :wizards, :docs, :docs_search, :search, :export_docs!] +
            methods_of(evaluator)
        end
      end

      # ---- completion for editors ----------------------------------------------------------

      def autocomplete_methods
        __custom_object_methods__ - Deprecated.instance_methods
      end

      def autocomplete_parse opts
        text = (opts[:text] || (opts[:file] && @ffi_file.read(opts[:file].to_s)) || "").to_s
        index = opts[:index].to_i
        lines = []
        sum = 0
        text.split("\n").each do |l|
          line = "#{l}\n"
          sum += line.length
          lines << { line: line, length: line.length, sum: sum }
        end
        cursor_line = lines.find { |l| l[:sum] >= index }
        previous_line = lines.select { |l| l[:sum] < index }.last || { line: "", length: 0, sum: 0 }
        word = token = dot = nil
        dots = []
        if cursor_line
          word = cursor_line[:line][0, index - previous_line[:sum]].to_s.strip
          token = word.split(" ").last
          if token
            dots = token.split(".").flat_map { |p| p.tr("[]()", "    ").split(" ") }
            dots << "" if token.end_with?(".")
            dot = dots.last
          end
        end
        { text: text, file: opts[:file], index: index, cursor_line: cursor_line, previous_line: previous_line,
          word: word, token: token, dots: dots, dot: dot }
      end

      def autocomplete_filter_methods keys, *ignores
        ignored = ENTITY_INTERNALS.map(&:to_s) + ["def", "end"] + ignores.flatten.map(&:to_s)
        keys.map(&:to_s).reject do |k|
          k.include?("\"") || k.start_with?("'") || k.include?(",") || k.start_with?("#") ||
            ignored.include?(k) || k == k.to_i.to_s
        end.uniq
      end

      def __autocomplete_lookup__
        return @autocomplete_lookup if @autocomplete_lookup
        a = Autocomplete
        inputs = a.ivar(@args, :@inputs)
        keyboard = a.ivar(inputs, :@keyboard)
        controller = inputs.respond_to?(:controllers) ? inputs.controllers[0] : nil
        list = lambda { |o| o.nil? || o.equal?(a::UNRESOLVED) ? [] : a.members_of(o) }
        table = {
          "args" => a.methods_of(@args), "inputs" => list.call(inputs), "geometry" => a.methods_of(Loom::Geometry),
          "outputs" => list.call(a.ivar(@args, :@outputs)), "layout" => list.call(a.ivar(@args, :@layout)),
          "keyboard" => list.call(keyboard), "state" => list.call(a.ivar(@args, :@state)),
          "mouse" => list.call(a.ivar(inputs, :@mouse)), "$loom" => autocomplete_methods, "loom" => autocomplete_methods,
          "click" => [:x, :y, :point]
        }
        table["assert"] = Loom.const_defined?(:Assert) ? Loom::Assert.instance_methods(false) : []
        ["controller_one", "controller_two", "controller_three", "controller_four"].each_with_index do |name, i|
          c = inputs.respond_to?(:controllers) ? inputs.controllers[i] : nil
          table[name] = list.call(c)
        end
        table[:keyboard_key_down] = list.call(keyboard ? a.ivar(keyboard, :@key_down) : nil)
        table[:keyboard_key_up] = list.call(keyboard ? a.ivar(keyboard, :@key_up) : nil)
        table[:controller_key_down] = list.call(controller ? a.ivar(controller, :@key_down) : nil)
        table[:controller_key_up] = list.call(controller ? a.ivar(controller, :@key_up) : nil)
        @autocomplete_lookup = table
      end

      def suggest_autocompletion opts
        parsed = autocomplete_parse(opts)
        word = parsed[:word]
        return [] if parsed[:cursor_line].nil? || word.nil? || word.start_with?("#")
        if word.end_with?(".") && parsed[:token]
          dots = parsed[:dots][0..-2]
          dot = dots.last.to_s
          table = __autocomplete_lookup__
          if dot == "key_down" || dot == "key_up"
            key = dots.include?("keyboard") ? :"keyboard_#{dot}" : :"controller_#{dot}"
            return autocomplete_filter_methods(table[key])
          end
          # The state changes as the game runs: its keys are read afresh.
          return __autocomplete_state_walk__(dots) if dots.include?("state")
          return autocomplete_filter_methods(table[dot]) if table.key?(dot)
          if dot[0] && dot[0] >= "A" && dot[0] <= "Z"
            const = Autocomplete.resolve_constant(dot)
            return Autocomplete.methods_of(const).map(&:to_s) unless const.equal?(Autocomplete::UNRESOLVED)
          end
          return __autocomplete_state_walk__(dots)
        end
        words = parsed[:text].split("\n").reject { |l| l.strip.start_with?("#") }.map { |l| l.split("#").first.to_s }
        words = words.join(" ").tr("[]().=", "      ").delete(":").split(" ")
        autocomplete_filter_methods(words, :loom, :false, :true, :args, :end)
      end

      def __autocomplete_state_walk__ dots
        at = dots.index("state")
        return [] unless at
        obj = Autocomplete.ivar(@args, :@state)
        dots[(at + 1)..-1].each do |name|
          obj = Autocomplete.resolve_member(obj, name)
          return [] if obj.equal?(Autocomplete::UNRESOLVED) || obj.nil?
        end
        if Autocomplete.instance_of_kind?(obj, Loom::OpenEntity) || Autocomplete.instance_of_kind?(obj, Hash)
          keys = Autocomplete.keys_of(obj)
          return autocomplete_filter_methods(keys.empty? ? Autocomplete.methods_of(obj) : keys)
        end
        autocomplete_filter_methods(Autocomplete.methods_of(obj))
      end

      # ---- source search -------------------------------------------------------------------

      def ignore_search_term? word
        return true if word.nil? || word.to_s.length < 3
        word.to_s.delete(".") == "state"
      end

      def __squeeze_blanks__ line
        7.downto(2) { |k| line = line.gsub(" " * k, " ") }
        line
      end

      def grep_source_file file, *strings_with_recommendations
        return [] unless file.to_s.end_with?(".rb")
        text = begin
          @ffi_file.read(file)
        rescue Exception
          nil
        end
        return [] unless text
        results = []
        text.split("\n").each_with_index do |line, i|
          info = "#{file}, line #{i + 1}: #{line.strip}"
          squeezed = __squeeze_blanks__(line)
          strings_with_recommendations.each do |word, recommendation|
            next if ignore_search_term?(word) || !squeezed.include?(word.to_s)
            results << info
            results << "  recommendation: #{recommendation} (#{word}, #{i + 1})" unless recommendation.to_s.empty?
          end
        end
        results.compact.uniq
      end

      def grep_source *strings_with_recommendations
        if strings_with_recommendations.empty?
          return "No search parameters were provided. The request to search came from #{self.class} with value #{self}."
        end
        files = (["app/main.rb", "app/tests.rb", "app/test.rb"] + (@required_files || [])).uniq
        found = files.flat_map { |f| grep_source_file(f, *strings_with_recommendations) }
        text = "Here is a search of the source code:\n\n#{found.join("\n")}\n\n"
        unless @grep_source_help_shown
          @grep_source_help_shown = true
          pairs = strings_with_recommendations.map { |w, r| "[\"#{w}\", \"#{r}\"]" }.join(", ")
          text += "You can re-run this search using the following code. Type it into\nthe file called repl.rb and save:\n\n" \
                  "puts $loom.grep_source #{pairs}\n\nAfter saving repl.rb, go to the game and press one of these " \
                  "[`] [~] [²] [^] [º] [§]\nto open the Quillmoss Loom Console."
        end
        text.strip
      end

      # The search that error messages put on the console's prompt.
      def search_source *words
        grep_source(*words.map { |w| [w.to_s, ""] })
      end

      def grep_did_you_mean_recommendations instance, method
        name = method.to_s
        return [] if name.length <= 3
        names = Autocomplete::KERNEL_METHODS.bind(instance).call.map(&:to_s)
        loop do
          found = names.select { |m| m.start_with?(name) }.sort
          return found unless found.empty?
          name = name[0..-2]
          return [] if name.length <= 3
        end
      end

      def grep_did_you_mean instance, method, prefix = "", delimeter = ", ", take: nil
        whole = grep_did_you_mean_recommendations(instance, method).sort
        parts = method.to_s.split("_").map { |p| grep_did_you_mean_recommendations(instance, p) }.sort
        all = (whole + parts.flatten).uniq
        all = all.first(take) if take
        return "" if all.empty?
        ("Here's a list of methods that kind of look like :#{method}.\n" +
         all.map { |m| "#{prefix}:#{m}" }.join(delimeter)).strip
      end
    end
  end
end
