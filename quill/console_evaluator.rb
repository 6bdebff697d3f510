# Runs what is typed at the console's prompt. Local variables assigned by one command are kept
# and set again before the next, and `_` holds the last value.
module Loom
  class ConsoleEvaluator
    class << self
      def locals
        @locals ||= {}
      end

      def args;    $args;    end
      def loom;    $loom;    end
      def state;   $state;   end
      def wizards; $wizards; end

      def docs
        Kernel.respond_to?(:docs_classes) ? Kernel.docs : "* Documentation is not available in this build."
      end

      def docs_search words = nil, &block
        Kernel.docs_search words, &block
      end

      alias_method :search, :docs_search

      def export_docs!
        Kernel.export_docs!
      end

      # The overview of the documentation, shown in the console.
      def help
        $loom.console.print_to_console docs if $loom
        :console_silent_eval
      end

      # Names a command may use as a local: saved ones and the evaluator's own methods.
      def __local_name__? name
        s = name.to_s
        !s.start_with?("__") && s.length > 0
      end

      # The text that runs a command with the saved locals in scope. All that comes before the
      # command shares its first line, so an error names the line the user typed.
      def evaluation_text __cmd__
        __text__ = ""
        locals.each_key { |name| __text__ << "#{name} = locals[:#{name}]; " if __local_name__?(name) }
        __text__ << "locals[:args] ||= $args; "
        __text__ << "locals[:loom]  ||= $loom; "
        __text__ << "begin; _ = begin; #{__cmd__}\nend\nensure\n" \
                    "local_variables.each { |__n| locals[__n] = eval(__n.to_s) if ::Loom::ConsoleEvaluator.__local_name__?(__n) }\n" \
                    "end\n"
        __text__
      end

      def evaluate __cmd__
        __check_syntax__ __cmd__.to_s
        instance_eval evaluation_text(__cmd__.to_s)
      end

      # The command is parsed on its own first, so a syntax error names the line and column
      # in what was typed ("line 1:9: ..."), not in the wrapper that keeps the locals.
      def __check_syntax__ __cmd__
        return unless $loom && $loom.respond_to?(:ffi_mrb) && $loom.ffi_mrb
        result = $loom.ffi_mrb.parse(__cmd__)
        raise SyntaxError, result.strip unless result == "Syntax OK"
      end
    end
  end
end
