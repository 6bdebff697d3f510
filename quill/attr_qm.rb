# AttrQM gives any class the shortcuts of args (args.state, args.outputs, ...).
module AttrQM
  attr_accessor :args

  [:keyboard, :grid, :state, :temp_state, :inputs, :outputs, :passes, :pixel_arrays,
   :geometry, :layout, :easing, :audio, :events, :cvars].each do |name|
    define_method(name) do
      iv = "@__attr_qm_#{name}__"
      cached = instance_variable_get(iv)
      return cached if cached
      instance_variable_set(iv, args.send(name))
    end
  end

  def loom
    @__attr_qm_loom__ ||= args.runtime
  end

  def new_entity *opts, &block
    state.new_entity(*opts, &block)
  end

  def new_entity_strict *opts, &block
    state.new_entity_strict(*opts, &block)
  end

  def tick_count
    Kernel.tick_count
  end

  def global_tick_count
    Kernel.global_tick_count
  end
end

class Module
  def attr_loom
    include AttrQM
  end

  alias_method :attr_qm, :attr_loom
end

class Object
  def attr_loom
    self.class.include AttrQM unless is_a?(AttrQM)
  end

  alias_method :attr_qm, :attr_loom
end
