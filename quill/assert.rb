# The assertion object handed to every test method as its second argument.
module Loom
  class Assert
    class AssertionFailed < StandardError
    end

    attr_accessor :assertion_performed

    def initialize
      @assertion_performed = false
    end

    def ok!
      @assertion_performed = true
      nil
    end

    def true! value, message = nil
      @assertion_performed = true
      __fail__ "#{value} was not truthy.\n#{message}" unless value
      nil
    end

    def false! value, message = nil
      @assertion_performed = true
      __fail__ "#{value} was not falsey.\n#{message}" if value
      nil
    end

    def equal! actual, expected, message = nil
      @assertion_performed = true
      __fail__ "actual:\n#{__actual_string__ actual}\n\ndid not equal\n\nexpected:\n#{expected}\n#{message}" unless actual == expected
      nil
    end

    def not_equal! actual, expected, message = nil
      @assertion_performed = true
      __fail__ "actual:\n#{__actual_string__ actual}\n\nequaled\n\nexpected:\n#{expected}\n#{message}" if actual == expected
      nil
    end

    def nil! value, message = nil
      @assertion_performed = true
      __fail__ "#{value} was supposed to be nil, but wasn't.\n#{message}" unless value.nil?
      nil
    end

    def __actual_string__ actual
      "#{actual}#{actual.nil? ? " (nil) " : ""}".strip
    end

    def __fail__ text
      raise AssertionFailed, text
    end
  end
end
