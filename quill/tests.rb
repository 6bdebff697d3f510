# The game's test runner: methods named test_... in classes named ...Tests (and top-level
# methods of Object), each run with fresh args and an assertion object, then a summary.
module Loom
  class Tests
    TestCase = Struct.new(:target, :m, :e)

    attr_accessor :passed, :inconclusive, :failed, :invalid

    def initialize
      @running = false
      clear_summary
    end

    def running?
      @running
    end

    def clear_summary
      @passed = []
      @inconclusive = []
      @failed = []
      @invalid = []
    end

    # True when at least one test ran and every test passed. An inconclusive test (one that
    # made no assertion) checked nothing, so it does not pass a --test run.
    def all_passed?
      @failed.empty? && @invalid.empty? && @inconclusive.empty? && !@passed.empty?
    end

    # The counts of the last run, as a --test run that did not pass reports them.
    def outcome_text
      "#{@failed.length} failed, #{@invalid.length} invalid, #{@inconclusive.length} inconclusive, #{@passed.length} passed"
    end

    def test_classes
      found = Object.constants.select { |c| c.to_s.end_with?("Tests") }
                    .map { |c| Object.const_get(c) }
                    .select { |c| c.is_a?(Class) }
      found + [Object]
    end

    def __methods_starting_with__ prefix
      test_classes.flat_map do |klass|
        klass.instance_methods(false).map(&:to_s).sort
             .select { |name| name.start_with?(prefix) }
             .map { |name| TestCase.new(klass.new, name.to_sym, nil) }
      end
    end

    def test_methods
      __methods_starting_with__ "test_"
    end

    def test_methods_focused
      __methods_starting_with__ "focus_test_"
    end

    def start
      log "* TEST: loom.test.start has been invoked."
      @running = true
      classes = test_classes
      focused = test_methods_focused
      tests = focused.empty? ? test_methods : focused
      if tests.empty?
        log "No tests were found. To create a test. Define a method\nthat begins with test_. For example:\n" \
            "#+begin_src ruby\n  def test_two_plus_two args, assert\n    assert.equal! 2 + 2, 4\n  end\n#+end_src\n"
      else
        tests.each { |t| run_test t }
      end
      print_summary
      # A test file reloaded later defines its classes afresh.
      classes.each do |klass|
        next if klass == Object
        Object.send(:remove_const, klass.name.to_sym) if Object.const_defined?(klass.name.to_sym)
      end
      nil
    ensure
      @running = false
    end

    def run_test t
      $serialize_state_serialization_too_large = false
      Loom::Entity.__reset_id__!
      grid = $loom.args.grid
      args = Loom::Args.new($loom, nil, grid.w, grid.h)
      assert = Loom::Assert.new
      log "** Running: #{t.target.class}##{t.m}"
      begin
        # mruby's arity error does not name the method, so the signature is checked first.
        arity = t.target.method(t.m).arity
        raise ArgumentError, "'#{t.m}': wrong number of arguments (expected 2)" unless arity == 2 || (arity < 0 && -arity - 1 <= 2)
        t.target.send(t.m, args, assert)
        if assert.assertion_performed
          log "Passed."
          @passed << t
        else
          log "Inconclusive."
          @inconclusive << t
        end
      rescue Exception => e
        if e.message.start_with?("'#{t.m}': wrong number of arguments")
          log "TEST METHOD INVALID:\n~#{t.target.class}##{t.m}~ must take two arguments:\n\n" \
              "#+begin_src ruby\n  def #{t.m} args, assert\n    ...\n  end\n#+end_src\n\n" \
              "If ~#{t.m}~ is not a test, rename it so that it does not begin with ~test_~.\n"
          @invalid << t
        else
          log "Failed."
          t.e = e
          @failed << t
        end
      end
    end

    def __name_of__ t
      "#{t.target.class}##{t.m}"
    end

    def print_summary
      lines = ["** Summary", "*** Passed", "#{@passed.length} test(s) passed."]
      @passed.each { |t| lines << "**** #{__name_of__ t}" }
      lines << "*** Inconclusive"
      if !@inconclusive.empty? && !@inconclusive_note_shown
        @inconclusive_note_shown = true
        lines << "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.\n" \
                 "Add assert.ok! at the end of the test if you are using your own assertions.\n"
      end
      lines << "#{@inconclusive.length} test(s) inconclusive."
      @inconclusive.each { |t| lines << "**** #{__name_of__ t}" }
      lines << "*** Failed"
      lines << "#{@failed.length} test(s) failed."
      @failed.each do |t|
        lines << "**** Test name: #{__name_of__ t}"
        lines << "#{t.e.to_s.gsub("* ERROR:", "").strip}\n#{t.e.__backtrace_to_org__}"
      end
      log lines.join("\n")
      nil
    end
  end
end
