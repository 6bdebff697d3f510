# The pretty printer: PrettyPrint lays out text and optional line breaks inside nested groups,
# breaking the outermost groups first when a line would run past the width; PP walks objects
# (Arrays, Hashes, Structs, Ranges, Strings, plain objects) with cycle detection. The per-class
# hooks have double-underscore names so a game's own pretty_print methods never collide.
class PrettyPrint
  VERSION = "0.2.0"

  def self.format output = "".dup, maxwidth = 79, newline = "\n", genspace = lambda { |n| " " * n }
    q = new output, maxwidth, newline, &genspace
    yield q
    q.flush
    output
  end

  def self.singleline_format output = "".dup, maxwidth = nil, newline = nil, genspace = nil
    q = SingleLine.new output
    yield q
    output
  end

  attr_reader :output, :maxwidth, :newline, :genspace, :indent, :group_queue

  def initialize output = "".dup, maxwidth = 79, newline = "\n", &genspace
    @output = output
    @maxwidth = maxwidth
    @newline = newline
    @genspace = genspace || lambda { |n| " " * n }
    @output_width = 0
    @buffer_width = 0
    @buffer = []
    root_group = Group.new 0
    @group_stack = [root_group]
    @group_queue = GroupQueue.new root_group
    @indent = 0
  end

  def current_group
    @group_stack.last
  end

  # Writes buffered items while the line is too long, breaking the outermost groups first.
  def break_outmost_groups
    while @maxwidth < @output_width + @buffer_width
      group = @group_queue.deq
      return unless group
      until group.breakables.empty?
        data = @buffer.shift
        @output_width = data.output @output, @output_width
        @buffer_width -= data.width
      end
      while !@buffer.empty? && @buffer.first.is_a?(Text)
        text = @buffer.shift
        @output_width = text.output @output, @output_width
        @buffer_width -= text.width
      end
    end
  end

  def text obj, width = obj.length
    if @buffer.empty?
      @output << obj
      @output_width += width
    else
      text = @buffer.last
      unless text.is_a? Text
        text = Text.new
        @buffer << text
      end
      text.add obj, width
      @buffer_width += width
      break_outmost_groups
    end
  end

  def fill_breakable sep = " ", width = sep.length
    group { breakable sep, width }
  end

  def breakable sep = " ", width = sep.length
    if current_group.break?
      flush
      @output << @newline
      @output << @genspace.call(@indent)
      @output_width = @indent
      @buffer_width = 0
    else
      @buffer << Breakable.new(sep, width, self)
      @buffer_width += width
      break_outmost_groups
    end
  end

  # group_sub and nest in one frame: every level of a printed value goes through here, and the
  # interpreter's call depth is what limits how deep a value can be printed.
  def group indent = 0, open_obj = "", close_obj = "", open_width = open_obj.length, close_width = close_obj.length
    text open_obj, open_width
    group = Group.new(current_group.depth + 1)
    @group_stack.push group
    @group_queue.enq group
    @indent += indent
    begin
      yield
    ensure
      @indent -= indent
      @group_stack.pop
      @group_queue.delete group if group.breakables.empty?
    end
    text close_obj, close_width
  end

  def group_sub
    group = Group.new(current_group.depth + 1)
    @group_stack.push group
    @group_queue.enq group
    begin
      yield
    ensure
      @group_stack.pop
      @group_queue.delete group if group.breakables.empty?
    end
  end

  def nest indent
    @indent += indent
    begin
      yield
    ensure
      @indent -= indent
    end
  end

  def flush
    @buffer.each { |data| @output_width = data.output @output, @output_width }
    @buffer.clear
    @buffer_width = 0
  end

  class Text
    attr_reader :width

    def initialize
      @objs = []
      @width = 0
    end

    def output out, output_width
      @objs.each { |obj| out << obj }
      output_width + @width
    end

    def add obj, width
      @objs << obj
      @width += width
    end
  end

  class Breakable
    attr_reader :obj, :width, :indent

    def initialize sep, width, q
      @obj = sep
      @width = width
      @pp = q
      @indent = q.indent
      @group = q.current_group
      @group.breakables.push self
    end

    def output out, output_width
      @group.breakables.shift
      if @group.break?
        out << @pp.newline
        out << @pp.genspace.call(@indent)
        @indent
      else
        @pp.group_queue.delete @group if @group.breakables.empty?
        out << @obj
        output_width + @width
      end
    end
  end

  class Group
    attr_reader :depth, :breakables

    def initialize depth
      @depth = depth
      @breakables = []
      @break = false
    end

    def break
      @break = true
    end

    def break?
      @break
    end
  end

  class GroupQueue
    def initialize *groups
      @queue = []
      groups.each { |g| enq g }
    end

    def enq group
      depth = group.depth
      @queue << [] until depth < @queue.length
      @queue[depth] << group
    end

    # The outermost, last-opened group that still has breakables; groups passed over on the way
    # are marked broken and dropped.
    def deq
      @queue.each do |groups|
        (groups.length - 1).downto(0) do |i|
          next if groups[i].breakables.empty?
          group = groups.slice!(i, 1).first
          group.break
          return group
        end
        groups.each(&:break)
        groups.clear
      end
      nil
    end

    def delete group
      groups = @queue[group.depth]
      groups.delete_if { |g| g.equal? group } if groups
    end
  end

  class SingleLine
    def initialize output, maxwidth = nil, newline = nil
      @output = output
      @first = [true]
    end

    def text obj, width = nil
      @output << obj
    end
    alias pp_text text

    def breakable sep = " ", width = nil
      @output << sep
    end

    def fill_breakable sep = " ", width = nil
      @output << sep
    end

    def nest indent
      yield
    end

    def group indent = nil, open_obj = "", close_obj = "", open_width = nil, close_width = nil
      @first.push true
      @output << open_obj
      yield
      @output << close_obj
      @first.pop
    end

    def group_sub
      yield
    end

    def break_outmost_groups; end

    def flush; end

    def first?
      result = @first[-1]
      @first[-1] = false
      result
    end
  end
end

$pp_methods_recursive_state ||= { __recursive_key__: {} }

class PP < PrettyPrint
  VERSION = "0.6.3"

  # The default output: standard output through the engine's print.
  module ConsoleOut
    def self.<< text
      print text
      self
    end
  end

  # Gathers text in a String; `<<` answers the String.
  class StringOut
    attr_reader :string

    def initialize
      @string = "".dup
    end

    def << text
      @string << text
      @string
    end

    def flush; end
  end

  class << self
    attr_accessor :sharing_detection
  end
  self.sharing_detection = false

  def self.pp obj, out = ConsoleOut, width = 120
    q = new out, width
    q.guard_inspect_key { q.pp obj }
    q.flush
    out << "\n"
  end

  def self.pretty_format obj, width = 120
    out = StringOut.new
    q = new out, width
    q.guard_inspect_key { q.pp obj }
    q.flush
    out.string
  end

  def self.singleline_pp obj, out = ConsoleOut
    q = SingleLine.new out
    q.guard_inspect_key { q.pp obj }
    q.flush
    out
  end

  def self.mcall obj, mod, meth, *args, &block
    mod.instance_method(meth).bind(obj).call(*args, &block)
  end

  module PPMethods
    # Objects being printed are kept by identity, so a container that holds itself (whose own
    # hash would never end) is found again without being hashed.
    def inspect_keys
      $pp_methods_recursive_state[:__recursive_key__][:inspect]
    end

    def guard_inspect_key
      state = $pp_methods_recursive_state[:__recursive_key__]
      state[:inspect] = {} unless state.key? :inspect
      saved = state[:inspect]
      begin
        state[:inspect] = {}
        yield
      ensure
        state[:inspect] = saved
      end
    end

    def check_inspect_key obj
      keys = inspect_keys
      keys ? keys.key?(obj.__id__) : false
    end

    def push_inspect_key obj
      inspect_keys[obj.__id__] = true
    end

    def pop_inspect_key obj
      inspect_keys.delete obj.__id__
    end

    def guard_inspect obj
      if inspect_keys
        begin
          push_inspect_key obj
          yield
        ensure
          pop_inspect_key obj unless PP.sharing_detection
        end
      else
        guard_inspect_key { guard_inspect(obj) { yield } }
      end
    end

    # guard_inspect written out, to keep the frames per printed level few.
    def pp obj
      if check_inspect_key obj
        group { obj.__pretty_print_cycle__ self }
        return
      end
      return guard_inspect_key { pp obj } unless inspect_keys
      begin
        push_inspect_key obj
        if obj.respond_to? :__pretty_print__
          group { obj.__pretty_print__ self }
        else
          text obj.inspect
        end
      ensure
        pop_inspect_key obj unless PP.sharing_detection
      end
    end

    def object_group obj, &block
      group 1, "#<" + obj.class.name.to_s, ">", &block
    end

    def object_address_group obj, &block
      address = Kernel.instance_method(:to_s).bind(obj).call.chomp(">")
      group 1, address, ">", &block
    end

    def comma_breakable
      text ","
      breakable
    end

    def seplist list, sep = nil, iter_method = :each
      sep ||= lambda { comma_breakable }
      first = true
      list.__send__(iter_method) do |*v|
        if first
          first = false
        else
          sep.call
        end
        yield(*v)
      end
    end

    def pp_object obj
      object_address_group(obj) do
        seplist(obj.__pretty_print_instance_variables__, lambda { text "," }) do |name|
          breakable
          name = name.to_s
          text name
          text "="
          group(1) do
            breakable ""
            pp obj.instance_variable_get(name)
          end
        end
      end
    end

    # The pairs as seplist would separate them, without its frames.
    def pp_hash obj
      group(1, "{", "}") do
        first = true
        obj.each_pair do |k, v|
          first ? first = false : comma_breakable
          group do
            pp k
            text "=>"
            group(1) do
              breakable ""
              pp v
            end
          end
        end
      end
    end
  end

  include PPMethods

  class SingleLine < PrettyPrint::SingleLine
    include PPMethods
  end

  module ObjectMixin
    def __pretty_print__ q
      inspect_method = begin
        Object.instance_method(:method).bind(self).call(:inspect)
      rescue NameError
        nil
      end
      if inspect_method && inspect_method.owner != Kernel
        q.text inspect
      elsif !inspect_method && respond_to?(:inspect)
        q.text inspect
      else
        q.pp_object self
      end
    end

    def __pretty_print_cycle__ q
      q.object_address_group(self) do
        q.breakable
        q.text "..."
      end
    end

    def __pretty_print_instance_variables__
      names = respond_to?(:instance_variables_to_inspect, true) ? instance_variables_to_inspect : nil
      names = instance_variables unless names.is_a? Array
      names.sort
    end

    def __pretty_print_inspect__
      if Object.instance_method(:method).bind(self).call(:__pretty_print__).owner == PP::ObjectMixin
        raise "__pretty_print__ is not overridden for #{self.class}"
      end
      PP.singleline_pp self, "".dup
    end
  end
end

class Object
  include PP::ObjectMixin
end

class Array
  def __pretty_print__ q
    q.group(1, "[", "]") do
      first = true
      each do |v|
        first ? first = false : q.comma_breakable
        q.pp v
      end
    end
  end

  def __pretty_print_cycle__ q
    q.text(empty? ? "[]" : "[...]")
  end
end

class Hash
  def __pretty_print__ q
    q.pp_hash self
  end

  def __pretty_print_cycle__ q
    q.text(empty? ? "{}" : "{...}")
  end
end

class Struct
  def __pretty_print__ q
    q.group(1, "#<struct #{PP.mcall(self, Kernel, :class).name}", ">") do
      first = true
      PP.mcall(self, Struct, :members).each do |member|
        first ? first = false : q.text(",")
        q.breakable
        q.text member.to_s
        q.text "="
        q.group(1) do
          q.breakable ""
          q.pp self[member]
        end
      end
    end
  end

  def __pretty_print_cycle__ q
    q.text "#<struct #{PP.mcall(self, Kernel, :class).name}:...>"
  end
end

class Range
  def __pretty_print__ q
    q.pp self.begin unless self.begin.nil? && !self.end.nil?
    q.breakable ""
    q.text(exclude_end? ? "..." : "..")
    q.breakable ""
    q.pp self.end unless self.end.nil? && !self.begin.nil?
  end
end

class String
  def __pretty_print__ q
    parts = lines
    if parts.size > 1
      q.group(0, "", "") do
        q.seplist(parts, lambda { q.text " +"; q.breakable }) do |line|
          q.pp line
        end
      end
    else
      q.text inspect
    end
  end
end

[Numeric, FalseClass, TrueClass, Module].each do |klass|
  klass.class_eval do
    def __pretty_print__ q
      q.text inspect
    end
  end
end

[Numeric, Symbol, FalseClass, TrueClass, NilClass, Module].each do |klass|
  klass.class_eval do
    def __pretty_print_cycle__ q
      q.text inspect
    end
  end
end

module Kernel
  def pretty_inspect
    PP.pp self, PP::StringOut.new
  end

  def pretty_format obj
    PP.pp obj, PP::StringOut.new
  end

  def pp *objs
    objs.each { |obj| puts obj.pretty_inspect }
    objs.size <= 1 ? objs.first : objs
  end
  module_function :pp

  def pretty_print *args, &block
    pp(*args, &block)
  end
  module_function :pretty_print
end
