# Ruby side of logging: Loom::Log writes developer messages to logs/all.log and the host log;
# the runtime's level functions reach the host's log queue through FFI::Misc#log.
module Loom
  class Log
    @once = {}
    @headline_depth = 0

    class << self
      def production?
        $loom && $loom.production
      end

      # all.log holds the text as the engine log does: control characters escaped and
      # continuation lines indented, so no message (a POST to the log route, a file's text) can
      # forge a line in it. Line breaks at its end are kept.
      def append_all_log text
        return unless $loom
        text = text.delete("\0") if text.include?("\0")
        body_end = text.length
        body_end -= 1 while body_end > 0 && (text[body_end - 1] == "\n" || text[body_end - 1] == "\r")
        escaped = $loom.ffi_misc.log_escape(text[0, body_end])
        $loom.append_file_root "logs/all.log", escaped + text[body_end..-1].delete("\r")
      end

      def write_to_log_and_puts *args
        return if production?
        append_all_log args.join("\n") + "\n"
        args.each { |a| $loom ? $loom.log(a, Loom::Log) : __puts__(a) }
        nil
      end

      def write_to_log_and_print *args
        return if production?
        append_all_log args.join("\n")
        print args.join("\n")
        nil
      end

      def puts_important *args, message_code: nil
        return if production?
        append_all_log args.join("\n") + "\n"
        if $loom && $loom.respond_to?(:notify!)
          if message_code
            $loom.notify! "[#{message_code}] An important notification occurred. Open Console to see details."
          else
            $loom.notify! "An important notification occurred. Open Console to see details."
          end
        end
        args.each { |a| $loom ? $loom.log(a) : __puts__(a) }
        nil
      end

      def puts *args
        write_to_log_and_puts(args.length > 1 ? args[1] : args[0])
      end

      def print *args
        write_to_log_and_print(*args)
      end

      def puts_error *args
        puts format_titled("ERROR", args)
      end

      def puts_info *args
        puts format_titled("INFO", args)
      end

      def format_titled kind, args
        title = args[0].to_s
        rest = args[1..-1] || []
        additional = rest.empty? ? "" : rest.map(&:to_s).join("\n")
        if !title.include?("\n") && additional.include?("\n")
          headline("#{kind}: #{title}") { dynamic_block { additional } }
        elsif title.include?("\n")
          headline("#{kind}: ") { dynamic_block { args.map(&:to_s) } }
        else
          "* #{kind}: #{title} #{additional}".strip
        end
      end

      def headline name
        @headline_depth += 1
        depth = @headline_depth < 1 ? 1 : @headline_depth
        body = join_lines(yield)
        "#{"*" * depth} #{name}\n" + body.split("\n").map { |l| "  #{l}" }.join("\n")
      ensure
        @headline_depth -= 1
      end

      def dynamic_block
        "#+BEGIN:\n#{join_lines(yield)}\n#+END:\n\n"
      end

      def join_lines lines
        return "" if lines.nil?
        return lines if lines.is_a?(String)
        return "" if lines.empty?
        return lines[0] if lines.length == 1
        lines.join("\n")
      end

      def reset
        @once = {}
      end

      def once_id ids
        ids.to_s
      end

      def cli_has_record_or_replay?
        return false unless $loom
        args = $loom.cli_arguments
        args.key?(:replay) || args.key?(:record)
      end

      def puts_once *ids, message, include_caller: false
        id = once_id(ids)
        return if @once[id]
        @once[id] = true
        if $loom && !cli_has_record_or_replay? && $loom.respond_to?(:notify!)
          $loom.notify! "Open the Quillmoss Console by pressing [`] [~] [²] [^] [º] or [§]. [Message ID: #{id}]."
        end
        lines = ["", message.to_s.strip, "", "[Message ID: #{id}]", ""]
        lines.concat(caller) if include_caller
        write_to_log_and_puts(*lines)
      end

      def puts_once_important *ids, message, include_caller: false
        id = once_id(ids)
        return if @once[id]
        @once[id] = true
        lines = [message]
        lines.concat(caller) if include_caller
        puts_important(*lines, message_code: id)
      end

      def puts_once_info *ids, message, include_caller: false
        id = once_id(ids)
        return if @once[id]
        @once[id] = true
        log_info message
        caller.each { |l| log_info l } if include_caller
        nil
      end
    end
  end

  class Runtime
    module Logging
      def log_spam str, subsystem = nil;       __log__ subsystem, 0, str; end
      def log_debug str, subsystem = nil;      __log__ subsystem, 1, str; end
      def log_info str, subsystem = nil;       __log__ subsystem, 2, str; end
      def log_warn str, subsystem = nil;       __log__ subsystem, 3, str; end
      def log_error str, subsystem = nil;      __log__ subsystem, 4, str; end
      def log_unfiltered str, subsystem = nil; __log__ subsystem, 2147483646, str; end

      def __log__ subsystem, level, str
        @__pending_log_entry_count__ = (@__pending_log_entry_count__ || 0) + 1
        # A tick that logs a lot publishes early so the log queue does not pile up.
        if @__pending_log_entry_count__ > 100 && respond_to?(:flush_logs)
          flush_logs
          @__pending_log_entry_count__ = 0
        end
        text = str.to_s
        text = text.delete("\0") if text.include?("\0")
        subsystem = subsystem.to_s if subsystem && !subsystem.is_a?(String)
        @ffi_misc.log subsystem, level, text
        nil
      end

      def log obj, sender = nil, subsystem = nil
        if sender == Loom::Log
          log_info obj, subsystem if @log_level == :on
        elsif sender.nil?
          log_info obj, subsystem
        end
        nil
      end
    end
  end
end

class Object
  def log *args;           Loom::Log.puts(*args); end
  def log_print *args;     Loom::Log.print(*args); end
  def log_info *args;      Loom::Log.puts_info(*args); end
  def log_error *args;     Loom::Log.puts_error(*args); end

  def log_important *args
    if args[0].is_a?(Symbol)
      Loom::Log.puts_important(*args[1..-1], message_code: args[0])
    else
      Loom::Log.puts_important(*args)
    end
  end

  def log_spam str, subsystem = nil;       $loom ? $loom.log_spam(str, subsystem) : __puts__(str); end
  def log_debug str, subsystem = nil;      $loom ? $loom.log_debug(str, subsystem) : __puts__(str); end
  def log_warn str, subsystem = nil;       $loom ? $loom.log_warn(str, subsystem) : __puts__(str); end
  def log_unfiltered str, subsystem = nil; $loom ? $loom.log_unfiltered(str, subsystem) : __puts__(str); end

  def log_once *ids, message, include_caller: false, raise_if: false
    raise message if raise_if
    Loom::Log.puts_once(*ids, message, include_caller: include_caller)
  end

  def log_once_important *ids, message, include_caller: false
    Loom::Log.puts_once_important(*ids, message, include_caller: include_caller)
  end

  def log_once_info *ids, message, include_caller: false
    Loom::Log.puts_once_info(*ids, message, include_caller: include_caller)
  end

  def log_with_color code, *args
    print code
    log(*args)
  ensure
    print XTERM_COLOR[:reset]
  end

  def log_reset_color
    print XTERM_COLOR[:reset]
  end

  [:black, :red, :green, :yellow, :blue, :magenta, :cyan, :white].each do |c|
    define_method("log_#{c}") { |*args| log_with_color XTERM_COLOR[c], *args }
    define_method("log_bright_#{c}") { |*args| log_with_color XTERM_COLOR["bright_#{c}".to_sym], *args }
  end
end
