# Entity ids and the registry of strict entity classes.
module Loom
  class Entity
    @id = 0
    @strict_entities = {}

    class << self
      attr_reader :strict_entities

      def id!
        @id += 1
      end

      # Entities of both kinds keep Object#hash and say where their properties went.
      def __warn_hash_renamed__
        log_once :hash_renamed_to_as_hash, "* WARNING:\nEntity#hash has been renamed to Entity#as_hash so as not to clober Object#hash. If you get a weird exception later on, this may end up being why (since now this function returns a fixnum and not a dictionary).\n"
      end

      def __reset_id__!
        @id = 0
        @strict_entities = {}
      end

      # An id read back from a save file: later ids must not repeat it.
      def __loaded_id__ id
        @id = id if id.is_a?(Integer) && id > @id
      end

      # Keys whose values are the same object as an earlier key's, mapped to that earlier key,
      # so that shared objects are shared again after loading.
      def __keys_by_ref__ hash
        groups = {}
        order = []
        hash.each do |k, v|
          next if k == :entity_keys_by_ref
          next if v.nil? || v == true || v == false || v.is_a?(Symbol) || v.is_a?(Integer) || v.is_a?(Float) || v.is_a?(String)
          id = v.object_id
          order << id unless groups.key?(id)
          (groups[id] ||= []) << k
        end
        refs = {}
        order.each do |id|
          keys = groups[id]
          keys[1..-1].each { |k| refs[k] = keys[0] }
        end
        refs
      end

      # The Ruby literal of a value. The interpreter's own inspect writes an object met a second
      # time as [...] even when it is only shared, not nested in itself, which would not load back.
      def __literal__ value, parents = []
        return value.inspect if value.nil? || value == true || value == false || value.is_a?(Numeric) ||
                                value.is_a?(String) || value.is_a?(Symbol)
        return (value.is_a?(Array) ? "[...]" : "{...}") if parents.any? { |p| p.equal?(value) }
        parents.push value
        begin
          if value.is_a?(OpenEntity)
            value.__record_keys_by_ref__!
            __literal__ value.__entity_hash__, parents
          elsif value.is_a?(StrictEntity)
            value.entity_keys_by_ref = __keys_by_ref__(value.to_hash)
            __literal__ value.to_hash, parents
          elsif value.is_a?(Hash)
            "{" + value.map { |k, v| "#{__literal__(k, parents)}=>#{__literal__(v, parents)}" }.join(", ") + "}"
          elsif value.is_a?(Array)
            "[" + value.map { |v| __literal__(v, parents) }.join(", ") + "]"
          else
            value.inspect
          end
        ensure
          parents.pop
        end
      end

      def new_entity entity_type, init_hash = nil, block = nil
        e = OpenEntity.new(entity_type)
        h = e.__entity_hash__
        h[:entity_type] = entity_type
        h[:created_at] = Kernel.tick_count
        h[:global_created_at] = Kernel.global_tick_count
        (init_hash || {}).each { |k, v| h[k] = v }
        block.call(e) if block
        e
      end

      def new_entity_strict entity_type, init_hash = nil, block = nil
        init_hash ||= {}
        klass = @strict_entities[entity_type]
        unless klass
          template = new_entity(entity_type, init_hash)
          keys = (init_hash.keys + template.as_hash.keys).uniq
          klass = Class.new(StrictEntity)
          keys.each { |k| klass.attr_accessor k }
          @strict_entities[entity_type] = klass
        end
        klass.new(entity_type, init_hash, block)
      end

      # One entity held in two places (an enemy in two lists) is written out twice, with the
      # same id and the same data; within one load those copies read back as one entity again.
      def parse_serialization_data value
        outermost = @loaded_entities.nil?
        @loaded_entities ||= {}
        __parse_serialization_value__ value
      ensure
        @loaded_entities = nil if outermost
      end

      def __parse_serialization_value__ value
        if value.is_a?(Hash) && value[:entity_id]
          copies = (@loaded_entities[value[:entity_id]] ||= [])
          known = copies.find { |data, _| data == value }
          return known[1] if known
          e = value[:entity_strict] ? new_entity_strict(value[:entity_name] || value[:entity_type]) : OpenEntity.new
          copies << [value, e]
          e.load_entity_data!(value)
          e
        elsif value.is_a?(Array)
          value.map { |v| __parse_serialization_value__(v) }
        else
          value
        end
      end
    end
  end

  # What open and strict entities answer as text (their literal, which nested entities are
  # written through) and as a hash code (with a warning about its old meaning).
  module EntityLiteral
    def to_s
      Entity.__literal__ self
    end

    def inspect
      to_s
    end

    def hash
      Entity.__warn_hash_renamed__
      super
    end
  end
end
