# Console variables as Ruby sees them: one Loom::Cvar per engine cvar in $cvars.
module Loom
  class Cvar
    attr_reader :name, :description, :type

    def initialize name, description, type
      @name = name
      @description = description
      @type = type
    end

    def ffi_misc
      $loom ? $loom.ffi_misc : FFI::Misc.new
    end

    def value
      ffi_misc.cvar_get @name
    end

    def value= v
      ffi_misc.cvar_set @name, v.to_s
    end

    def locked
      ffi_misc.cvar_islocked @name
    end

    def serialize
      { name: name, value: value, description: description, type: type, locked: locked }
    end

    def inspect
      serialize.to_s
    end

    def to_s
      "#{super} #{inspect}"
    end
  end

  # Class-level calls go to the $cvars Hash.
  class Cvars
    def self.method_missing name, *args, &block
      if $cvars.respond_to?(name)
        define_singleton_method(name) { |*a, &b| $cvars.send(name, *a, &b) }
        return send(name, *args, &block)
      end
      super
    end

    def self.respond_to_missing? name, include_private = false
      $cvars.respond_to?(name) || super
    end
  end
end
