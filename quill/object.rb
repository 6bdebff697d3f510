# Object: the runtime's exception report and the missing-method errors of top-level code.
class Object
  def __caller_to_org__ title, kaller
    "* #{title}\n" + (kaller || []).map { |l| "** #{l}" }.join("\n")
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
             "(or press Shift+Ctrl+r) to start over with a fresh VM.\n\n#{message}\n#{e.__backtrace_to_org__}"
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

  def method_missing name, *args, &block
    if self.class == Object
      if name == :args
        raise "* ERROR:\nUndefined method args for #{self}. Did you forget to pass in args as a parameter?\n\n"
      end
      raise "* ERROR:\nUndefined method #{name} for #{self}.\n\n"
    end
    super
  end

  def __supports_ivars__?
    true
  end
end
