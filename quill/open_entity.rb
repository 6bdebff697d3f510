# The attribute bag behind args.state: any property name reads and writes, and reading an unset
# property arms nil punning so chained reads of unset properties do not raise.
module Loom
  class OpenEntity
    include Loom::Geometry
    include Loom::EntityLiteral

    RESERVED_KEYS = [:entity_id, :entity_type, :__thrash_count__, :entity_name, :created_at, :global_created_at]

    attr_accessor :__touched__, :__contains_array_indexers__

    def initialize name = nil
      if $nil_punning_trace_enabled
        log_info "* INFO: OpenEntity#new invocation occurred (trace_nil_punning!)\n" + caller.join("\n")
      end
      @hash = { entity_id: Entity.id!, entity_keys_by_ref: {} }
      @hash[:entity_name] = name if name
      @__touched__ = false
      @__contains_array_indexers__ = false
    end

    def self.parse_serialization_data value
      Entity.parse_serialization_data value
    end

    def as_hash
      if @__contains_array_indexers__ && !@__array_indexers_logged__
        @__array_indexers_logged__ = true
        log_important "* IMPORTANT:\nThis dynamic entity contains array indexers. You may want to use attributes instead of the hash function to exclude reserved keys which are not numeric.\n\n"
      end
      @hash
    end

    def [] key
      value = @hash[key]
      __arm_nil_punning__ value, key unless value
      value
    end

    def []= key, value
      @__contains_array_indexers__ = true if key.is_a?(Integer) && !@hash.key?(key)
      @hash[key] = value
    end

    def __arm_nil_punning__ value, name
      return if $nil_punning_disabled
      nil.unassign_method_missing if nil.respond_to?(:unassign_method_missing)
      @hash[:__thrash_count__] ||= {}
      value.assign_method_missing @hash, name, @hash[:__thrash_count__] if value.respond_to?(:assign_method_missing)
    end

    def method_missing name, *args, &block
      return super unless __define_property_method__(name, args.length, block)
      send(name, *args)
    end

    # Defines the reader or writer that a property call needs; false when the call is no
    # property access. Callers define first and send after, since a send that lands in
    # method_missing loses its arguments in this interpreter.
    def __define_property_method__ name, arg_count, block = nil
      text = name.to_s
      return false if block || name == :+ || name == :- || name == :/ || name == :* || arg_count > 2
      return false if text.end_with?("!") || text.end_with?("?")
      if arg_count == 0 && !text.end_with?("=")
        OpenEntity.__define_reader__ name
        return true
      end
      if arg_count == 1 && text.end_with?("=") && name != :[]= && name != :==
        OpenEntity.__define_writer__ text[0..-2].to_sym
        return true
      end
      false
    end

    def respond_to_missing? name, include_private = false
      @hash.key?(name) || super
    end

    def self.__define_reader__ name
      define_method(name) do
        @__touched__ = true
        value = @hash[name]
        __arm_nil_punning__ value, name unless value
        value
      end
    end

    # Object answers a few property-like names (id, comment, and Kernel's p without arguments)
    # with nil; an entity reads its own.
    OBJECT_STUB_NAMES = [:id, :comment, :primitive_marker, :xrepl, :p]

    def self.__define_writer__ name
      define_method("#{name}=") do |value|
        @__touched__ = true
        nil.unassign_method_missing if value.nil? && !$nil_punning_disabled && nil.respond_to?(:unassign_method_missing)
        @hash[name] = value
      end
    end

    OBJECT_STUB_NAMES.each { |n| __define_reader__ n }

    def __entity_hash__
      @hash
    end

    def merge other
      @hash.merge(other)
    end

    def == other
      return true if equal?(other)
      other.is_a?(Numeric) && other == entity_id
    end

    def entity_id
      @hash[:entity_id]
    end

    def attributes
      h = @hash.dup
      RESERVED_KEYS.each { |k| h.delete(k) }
      h
    end

    def attributes= value
      raise "* ERROR: You cannot use the property ~attributes~ for an object under ~args.state~ because it would overwrite ~Object::attributes~. Please pick a different property name."
    end

    def old?
      lifetime = @hash[:lifetime]
      return false unless lifetime.is_a?(Numeric)
      created_at_elapsed > lifetime
    end

    def new? tick_count_override = nil
      created_at_elapsed == (tick_count_override || Kernel.tick_count)
    end

    def created_at_elapsed
      Kernel.tick_count - (@hash[:created_at] || 0)
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - (@hash[:global_created_at] || 0)
    end

    def set! keys, value
      (keys.is_a?(Array) ? keys : [keys]).each { |k| @hash[k] = value }
      value
    end

    def clear!
      id = @hash[:entity_id]
      @hash.clear
      @hash[:entity_id] = id
      @hash[:entity_keys_by_ref] = {}
      self
    end

    def __delete_thrash_count__!
      @hash.delete(:__thrash_count__)
      @hash.each_value { |v| v.__delete_thrash_count__! if v.is_a?(OpenEntity) }
      self
    end

    def __record_keys_by_ref__!
      @hash[:entity_keys_by_ref] = Entity.__keys_by_ref__(@hash)
    end

    def new_entity entity_type, init_hash = nil, &block
      Entity.new_entity entity_type, init_hash, block
    end

    def new_entity_strict entity_type, init_hash = nil, &block
      Entity.new_entity_strict entity_type, init_hash, block
    end

    def load_entity_data! data
      @hash[:entity_id] = Entity.id!
      data.each { |k, v| @hash[k] = Entity.parse_serialization_data(v) }
      Entity.__loaded_id__ @hash[:entity_id]
      (data[:entity_keys_by_ref] || {}).each { |other, first| @hash[other] = @hash[first] }
      self
    rescue Exception => e
      raise "* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n#{data}\n#+end_src\n\nThe save data looks to be corrupt.\n\n** INNER EXCEPTION:\n#{e}\n"
    end

    # Every property path below the entity, breadth first, dotted.
    def autocomplete_methods
      paths = []
      queue = [[self, ""]]
      seen = {}
      until queue.empty?
        entity, prefix = queue.shift
        next if seen[entity.object_id]
        seen[entity.object_id] = true
        entity.attributes.each do |k, v|
          next if k == :entity_keys_by_ref || !k.is_a?(Symbol)
          path = "#{prefix}#{k}"
          paths << path
          queue << [v, "#{path}."] if v.is_a?(OpenEntity)
        end
      end
      paths
    end

    def serialize
      @hash
    end
  end
end
