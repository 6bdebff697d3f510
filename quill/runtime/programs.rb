# Outside programs for games and the console. A program runs from an argument list, never
# through a shell: a command given as one String is split into words (quotes group words,
# a backslash keeps the next character), and what would be shell syntax (;, |, $, *, >) is
# handed to the program as plain text, so no text a game builds can add commands.
module Loom
  class Runtime
    module Programs
      # The words of a command line; an Array is taken as the words themselves.
      def self.argv_of command
        return command.map(&:to_s) if command.is_a?(Array)
        words = []
        word = nil
        quote = nil
        escaped = false
        command.to_s.each_char do |c|
          if escaped
            word << c
            escaped = false
          elsif c == "\\" && quote != "'"
            word ||= ""
            escaped = true
          elsif quote
            c == quote ? quote = nil : word << c
          elsif c == "'" || c == '"'
            word ||= ""
            quote = c
          elsif c == " " || c == "\t" || c == "\n"
            words << word if word
            word = nil
          else
            (word ||= "") << c
          end
        end
        raise ArgumentError, "* ERROR: The command ~#{command}~ has an unclosed quote." if quote || escaped
        words << word if word
        words
      end

      # What the program wrote to its standard output.
      def exec cmd
        argv = Programs.argv_of(cmd)
        raise ArgumentError, "* ERROR: ~$loom.exec~ needs a program to run." if argv.empty?
        output, _status = @ffi_misc.run_program(argv)
        output
      end

      def system cmd
        puts exec(cmd)
      end
    end
  end
end
