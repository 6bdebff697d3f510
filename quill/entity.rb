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

      def __reset_id__!
        @id = 0
        @strict_entities = {}
      end

      def new_entity entity_type, init_hash = nil, block = nil
        e = OpenEntity.new(entity_type)
        e.entity_type = entity_type
        e.created_at = Kernel.tick_count
        e.global_created_at = Kernel.global_tick_count
        (init_hash || {}).each { |k, v| e.as_hash[k] = v }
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

      def parse_serialization_data value
        if value.is_a?(Hash) && value[:entity_id] && value[:entity_strict]
          e = new_entity_strict(value[:entity_name] || value[:entity_type])
          e.load_entity_data!(value)
          e
        elsif value.is_a?(Hash) && value[:entity_id]
          e = OpenEntity.new
          e.load_entity_data!(value)
          e
        elsif value.is_a?(Array)
          value.map { |v| parse_serialization_data(v) }
        else
          value
        end
      end
    end
  end
end
