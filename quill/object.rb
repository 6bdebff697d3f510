# Object: the runtime's exception report and the missing-method errors of top-level code.
class Object
  def __caller_to_org__ title, kaller
    "* #{title}\n" + Exception.__fold_repeats__(kaller || []).map { |l| "** #{l}" }.join("\n")
  end

  def __pretty_print_exception__ e, inner_exception = nil
    class_info = (is_a?(Loom::Runtime) || self == Loom) ? "" : "\n#{self.class.name}"
    class_info += "\n" if inner_exception
    pending = ($loom && $loom.respond_to?(:reload_history_pending)) ? $loom.reload_history_pending : []
    message = e.to_s
    thrown = "* EXCEPTION THROWN:\n#{message}\n#{e.__backtrace_to_org__}"

    text = if message.include?("superclass mismatch for class")
             "* ERROR: Base class of type was changed.\n" \
             "A class was reopened with a different base class. Type ~Loom.reboot~ in the console " \
             "(or press Shift+Ctrl+r, Shift+Cmd+r on Mac) to start over with a fresh VM.\n\n#{message}\n#{e.__backtrace_to_org__}"
           elsif message.include?("Undefined method tick for main.")
             "* ERROR: I didn't find a tick method.\nPlease define the following method in =app/main.rb=:\n" \
             "#+begin_src ruby\n  def tick args\n    args.outputs.labels << { x: 640, y: 360, text: \"Hello World\" }\n  end\n#+end_src\n"
           elsif message.include?("uninitialized constant") && pending.any?
             "* RELOAD EXCEPTION: ~require~ order might not be valid (or require statement may be missing).\n" \
             "Add ~$loom.debug_require!~ at the top of =app/main.rb= to see the order files are loaded in.\n\n#{thrown}"
           elsif message.include?("can't convert Range to Integer")
             "* EXCEPTION POSSIBLY CAUSED BY CALLING ~rand~ with ~Range~ parameter: Use ~Numeric.rand~ instead.\n\n#{thrown}"
           elsif inner_exception
             "* EXCEPTION:\n#{e}\n* INNER EXCEPTION: #{inner_exception}#{class_info}"
           elsif __exception_after_reset__?
             "* EXCEPTION POSSIBLY CAUSED BY CALLING ~loom.reset~: maybe use ~$loom.reset_next_tick~ instead.\n\n" \
             "#{thrown}\n\n#{__caller_to_org__("Backtrace ~$loom.reset~ last invocation:", $loom.last_reset_caller)}"
           elsif class_info.empty? && !message.strip.include?("\n")
             "* EXCEPTION: #{e}\n#{e.__backtrace_to_org__}"
           else
             "* EXCEPTION:\n#{e}#{class_info}\n#{e.__backtrace_to_org__}"
           end

    log "#{text.rstrip} (#{Kernel.global_tick_count})"
    text
  end

  def __exception_after_reset__?
    return false unless $loom
    g = Kernel.global_tick_count
    return false if g == 0 || g < 0
    return false if $loom.last_reset_global_at == -1
    return false if ($loom.last_tick_exception_global_at - $loom.last_reset_global_at).abs > 2
    $loom.require_stack.empty?
  end

  OBJECT_METHODS_EXCLUDED_FROM_AUTOCOMPLETE = [
    :"`", :define_singleton_method, :purge_class, :instance_of?, :raise_with_caller,
    :initialize_copy, :instance_variable_get, :format, :instance_variable_defined?,
    :instance_variable_set, :__printstr__, :instance_variables, :is_a?, :p, :kind_of?, :"==",
    :protected_methods, :private_methods, :help, :open, :"!=", :initialize, :object_id, :include,
    :Hash, :methods, :"!", :respond_to?, :yield_self, :send, :instance_eval, :then, :__method__,
    :custom_methods, :public_methods, :dig, :itself, :remove_instance_variable, :__id__, :raise,
    :instance_exec, :gets, :__send__, :local_variables, :tap, :class, :singleton_class, :defaults,
    :block_given?, :_inspect, :puts, :global_variables, :getc, :iterator?, :hash, :to_enum, :printf,
    :frozen?, :print, :srand, :freeze, :rand, :extend, :eql?, :equal?, :sprintf, :clone, :dup, :to_s,
    :piano_button, :inspect, :proc, :private, :available_notes, :Float, :protected, :tick,
    :render_score, :public, :enum_for, :__supports_ivars__?, :nil?, :fast_rand, :or, :and,
    :__caller_without_noise__, :__loom_ruby_string_contains_source_file_path__?,
    :__pretty_print_exception__, :__loom_ruby_source_files__, :String, :Array, :putsc, :render,
    :Integer, :queue_click_feedback, :here, :raise_method_missing_better_error, :input_mouse,
    :define_method, :method_missing, :lambda, :"===", :fail, :require, :__case_eqq, :caller, :"!~",
    :calc, :class_defined?, :singleton_methods, :loop, :__object_methods__, :__custom_object_methods__,
    :"<", :"<=", :"<=>", :">", :">=", :__to_int, :__to_str, :alias_method, :ancestors,
    :append_features, :attr, :attr_accessor, :attr_reader, :attr_writer, :better_instance_information,
    :class_eval, :class_exec, :class_variable_defined?, :class_variable_get, :class_variable_set,
    :class_variables, :comment, :const_defined?, :const_get, :const_missing, :const_set, :constants,
    :eval, :exit, :extend_object, :extended, :include?, :included, :included_modules, :instance_method,
    :instance_methods, :log, :log_important, :log_info, :log_once, :log_once_info, :log_print,
    :metadata_object_id, :method, :method_defined?, :method_removed, :module_eval, :module_exec,
    :module_function, :name, :original_puts, :prepend, :prepend_features, :prepended,
    :primitive_marker, :raise_error_with_kind_of_okay_message, :remove_class_variable, :remove_const,
    :remove_method, :repl, :serialize, :singleton_class?, :singleton_method, :sleep, :trace!,
    :undef_method, :usleep, :xrepl, :associate, :better_class_hierarchy_information, :id, :ios, :ios=,
    :log_black, :log_blue, :log_bright_black, :log_bright_blue, :log_bright_cyan, :log_bright_green,
    :log_bright_magenta, :log_bright_red, :log_bright_white, :log_bright_yellow, :log_cyan, :log_green,
    :log_magenta, :log_red, :log_reset_color, :log_white, :log_with_color, :log_yellow, :metadata,
    :metadata=, :autocomplete_methods, :attributes, :log_error  ]

  LOOM_RUBY_SOURCE_FILES = ["object.rb", "layout.rb", "layout_juiced.rb", "quill.rb"]

  def raise_with_caller e, inner_exception = nil
    log "* INNER EXCEPTION:\n#{inner_exception}\n#{inner_exception.respond_to?(:__backtrace_to_org__) ? inner_exception.__backtrace_to_org__ : ""}" if inner_exception
    raise e
  end

  def fast_rand
    @@__fast_rand_numbers__ ||= (0..100).map { |i| i / 100.0 }
    @@__fast_rand_numbers__.shuffle!
    @@__fast_rand_numbers__[0]
  end

  def __loom_ruby_source_files__
    LOOM_RUBY_SOURCE_FILES
  end

  def __loom_ruby_string_contains_source_file_path__? s
    text = s.to_s
    __loom_ruby_source_files__.any? { |f| text.include?(f) }
  end

  def __caller_without_noise__
    caller.reject { |l| __loom_ruby_string_contains_source_file_path__?(l) }
  end

  def raise_error_with_kind_of_okay_message e, name, *args
    report = begin
               "* ERROR:\n** method_missing: #{name}\n** instance:       #{self}\n** on class:       #{self.class}\n" \
               "** with modules:   #{self.class.included_modules}\n** with values:    #{self}\n" \
               "** given args:     #{args}\n** exception:      #{e}\n** backtrace:\n#{Exception.__fold_repeats__(e.backtrace || []).join("\n")}\n"
             rescue Exception => failure
               raise failure.class, "#{e}, #{name}, #{args}"
             end
    raise e.class, report
  end

  def __supports_ivars__?
    true
  end

  def better_instance_information
    "#{self} #{self.class}"
  end

  def better_class_hierarchy_information
    return [NilClass] if equal?(NIL)
    return [Kernel] if equal?(Kernel)
    # The class's ancestors stand for the singleton's: asking for a singleton class would
    # create one on an object that had none.
    ancestors_list = is_a?(Module) ? ancestors : self.class.ancestors
    ([self.class] + ancestors_list).reject do |c|
      n = c.name.to_s
      n.include?("Loom::") || n.include?("Deprecated") || n.include?("Kernel") || n.include?("Object") || n.include?("BasicObject")
    end.uniq
  end

  # A short error: the name, the nearest names the receiver answers, and the receiver itself
  # only when it is a plain value (a game object's inspect can run to kilobytes).
  def raise_method_missing_better_error name, *args, &block
    suggestions = Loom::NameSuggestions.nearest(name, methods)
    # A module or class names itself (~Loom::Geometry~), any other receiver its class.
    receiver = is_a?(Module) ? (self.name || self.class.name) : self.class.name
    text = "* ERROR: :#{name} method missing on ~#{receiver}~"
    unless suggestions.empty?
      phrase = Loom::NameSuggestions.phrase(suggestions)
      text += ", did you mean #{phrase}#{phrase.end_with?("?") ? "" : "?"}"
    else
      text += "."
    end
    if is_a?(Numeric) || is_a?(Symbol) || is_a?(String) || equal?(true) || equal?(false)
      shown = inspect
      shown = "#{shown[0, 80]}..." if shown.length > 80
      text += "\n** Receiver: #{shown}"
    end
    unless args.empty?
      given = args.to_s
      given = "#{given[0, 120]}..." if given.length > 120
      text += "\n** Arguments: #{given}"
    end
    error = RuntimeError.new(text)
  rescue Exception => e
    raise_error_with_kind_of_okay_message e, name, *args
  else
    raise error
  end

  def method_missing name, *args, &block
    method_missing_core name, *args, &block
  end

  def method_missing_core name, *args, &block
    text = name.to_s
    normalized = if name == :doc_search then :docs_search
                 elsif name == :doc then :docs
                 else text.sub("doc_", "docs_").to_sym
                 end
    if normalized == :docs || (normalized.to_s.include?("docs_") && (respond_to?(normalized) || self.class.respond_to?(normalized)))
      return send(normalized, *args, &block) if respond_to?(normalized)
      return self.class.send(normalized, *args, &block) if self.class.respond_to?(normalized)
      raise "* ERROR:\nUnable to find documentation named #{normalized} on either the instance #{self} or the class #{self.class.name}.\n\n"
    end

    if name == :* && args[0].is_a?(Enumerable)
      raise "* ERROR:\nYou attempted to do multiplication on #{self.class}. This construct\n" \
            "usually means a comma is missing before a splat (~*~), for example ~[a, *b]~ written as ~[a *b]~.\n\n" \
            "#{better_instance_information}\n"
    end

    if self.class == Object
      if name == :args
        raise "* ERROR:\nUndefined method args for #{self}. Did you forget to pass in args as a parameter?\n\n"
      end
      raise "* ERROR:\nUndefined method #{name} for #{self}.\n\n"
    end

    raise_method_missing_better_error name, *args, &block
  end

  def __object_methods__
    OBJECT_METHODS_EXCLUDED_FROM_AUTOCOMPLETE
  end

  def __custom_object_methods__
    excluded = __object_methods__
    (methods - excluded).reject { |m| m.to_s.start_with?("__") }.sort - Object.methods
  end

  def autocomplete_methods
    __custom_object_methods__
  end

  def help
    if self.class == Object
      "\nType $loom.help into the console.\n"
    else
      "\nCustomized help is not available for type [#{self.class}]. But, here are a list of methods that are available to invoke:\n\n" \
      "#{__custom_object_methods__}\n\nIf the methods above don't provide you what you need, you should contact Quillmoss about fleshing this out a bit more.\n"
    end
  end

  def primitive_marker; nil; end
  def xrepl; nil; end
  def comment; nil; end
  def id; nil; end

  def metadata_object_id
    object_id
  end

  def repl &block
    repl_silent(&block)
    $loom.console.set_command "$loom.console.close", :repl_rb if $loom && $loom.console
    nil
  end

  def repl_silent &block
    BareDefinitionsContainer.new.instance_eval(&block) if block
    nil
  end

  def serialize
    unless self.class.name.to_s.include?("Loom::")
      help_text = if Loom.const_defined?(:Help) && Loom::Help.respond_to?(:serialization_implementation_help)
                    Loom::Help.serialization_implementation_help(self.class.name)
                  else
                    "* INFO: ~#{self.class.name}~ does not implement ~serialize~.\n" \
                    "Define ~serialize~ on it and return a Hash of the values to keep, for example:\n\n" \
                    "#+begin_src ruby\n  def serialize\n    { x: x, y: y }\n  end\n#+end_src\n"
                  end
      log_once self.class.name.to_s, help_text
    end
    nil
  end

  def associate hash = nil
    to_hash.merge(hash || {})
  end

  def let
    unless block_given?
      raise "* ERROR: Object#let needs a block. Here's an example of how to use let:\n\n" \
            "#+begin_src ruby\n  args.state.player.let do |player|\n    player.x += 1\n  end\n#+end_src\n"
    end
    yield(self)
  end

  def ivar m
    instance_variable_get("@#{m}")
  end

  def ivar! m, v
    instance_variable_set("@#{m}", v)
  end

  def __help_contract_implementation contract_methods
    log_once :help_contract_private_method!, "* WARNING: ~__help_contract_implementation~ is deprecated use ~__help_contract_implementation__~."
  end

  def __help_contract_implementation__ contract_methods
    implemented = contract_methods.select { |m| respond_to?(m) }
    not_implemented = contract_methods.reject { |m| respond_to?(m) }
    { contract_methods: contract_methods, implemented_methods: implemented, not_implemented_methods: not_implemented,
      all_methods_implemented: not_implemented.empty?, exception: nil }
  rescue Exception => e
    { exception: e }
  end

  def docs
    if Object.const_defined?(:Docs) && self.class.is_a?(Docs)
      return self.class.docs
    end
    "* ERROR: #{self.class.name} does not have any documentation.\nTo add documentation:\n\n" \
    "#+begin_src ruby\n  class #{self.class.name}\n    extend Docs\n\n    def self.docs_method_name\n" \
    "      \"* DOCS: the text of your documentation.\"\n    end\n  end\n#+end_src\n"
  end

  def into other
    other << self
  end

  def hmap opts = {}
    opts
  end

  def to_sf
    "#{self}"
  end

  def numeric_or_default d = 0
    is_a?(Numeric) ? self : d
  end

  def f_or_default d = 0
    is_a?(Numeric) ? to_f : d
  end

  def i_or_default d = 0
    is_a?(Numeric) ? to_i : d
  end

  def s_or_default d = ""
    self ? to_s : d
  end
end
