# Entities with a fixed set of properties, one generated subclass per entity type.
module Loom
  class StrictEntity
    include Loom::Geometry
    include Loom::EntityLiteral

    attr_accessor :entity_id, :entity_name, :entity_strict, :created_at, :entity_type, :entity_keys_by_ref

    def initialize name = nil, init_hash = nil, block = nil
      @entity_id = Entity.id!
      @entity_name = name
      @entity_type = name
      @created_at = Kernel.tick_count
      @global_created_at = Kernel.global_tick_count
      @entity_strict = true
      @entity_keys_by_ref = {}
      (init_hash || {}).each { |k, v| instance_variable_set("@#{k}", v) }
      block.call(self) if block
    end

    def created_at_elapsed
      Kernel.tick_count - (@created_at || 0)
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - (@global_created_at || 0)
    end

    def is_a? klass
      return true if klass.is_a?(Symbol) && Entity.strict_entities.key?(klass)
      super
    end

    def [] key
      send(key)
    end

    def []= key, value
      send("#{key}=", value)
    end

    def set! key, value
      self[key] = value
    end

    def clear!
      instance_variables.each { |iv| instance_variable_set(iv, nil) }
      self
    end

    def as_hash
      self
    end

    def to_hash
      h = {}
      instance_variables.each { |iv| h[iv.to_s[1..-1].to_sym] = instance_variable_get(iv) }
      h
    end

    def attributes= value
      raise "* ERROR: You cannot use the property ~attributes~ for an object under ~args.state~ because it would overwrite ~Object::attributes~. Please pick a different property name."
    end

    def load_entity_data! data
      @entity_id = Entity.id!
      data.each do |k, v|
        defined = self.class.instance_methods(false) + StrictEntity.instance_methods(false) + EntityLiteral.instance_methods(false)
        self.class.attr_accessor k unless defined.include?(k)
        instance_variable_set("@#{k}", Entity.parse_serialization_data(v))
      end
      Entity.__loaded_id__ @entity_id
      (data[:entity_keys_by_ref] || {}).each { |other, first| instance_variable_set("@#{other}", instance_variable_get("@#{first}")) }
      self
    rescue Exception => e
      raise "* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n#{data}\n#+end_src\n\nThe save data looks to be corrupt.\n\n** INNER EXCEPTION:\n#{e}\n"
    end

    def self.parse_serialization_data value
      Entity.parse_serialization_data value
    end

    def method_missing name, *args, &block
      raise "* ERROR:\nThe *strict* entity with name :#{@entity_name} doesn't have the property #{name}.\n" \
            "All properties of a strict entity must be defined when it is created.\n"
    end
  end
end
