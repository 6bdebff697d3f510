# Nil punning: reading an unset property of args.state answers a nil that remembers where it came
# from, so that `state.player.x = 1` lands in the state instead of raising.
#
# Only assignments write. A read on the punned nil (`state.player.x`) answers nil and extends the
# remembered chain; an assignment at the end of the chain (`state.player.stats.hp = 5`) creates
# the missing entities along it. A read never leaves entities behind that the game did not assign.
#
# The armed target lives in $__nil_punning__ rather than in methods defined on every arming: a
# game reads unset properties every tick, and redefining methods each time would flush the
# interpreter's method cache every tick.
module NilClassFalseClass
  def serialize
    "nil"
  end

  def __supports_ivars__?
    false
  end

  def fast_rand
    rand
  end

  def __loom_ruby_source_files__
    []
  end

  def feels_like_an_array? name, args
    (name == :at && args.length == 1) || ARRAY_WHITELIST.include?(name)
  end

  def feels_like_a_hash? name, args
    name == :fetch && args.length == 1
  end

  # The plain warning for method calls on nil, at most once every 61 calls.
  def __check_thrash__! m, args
    target = __nil_punning_target__
    return __check_thrash_armed__!(target, m) if target
    $check_thrash_help_message_debounce ||= 0
    if $check_thrash_help_message_debounce <= 0
      site = (caller[0] || "").split(":in")[0]
      log "* WARNING: Method invocation on a nil value detected.\n~#{m}~ was invoked on nil at #{site}.\n"
      $check_thrash_help_message_debounce = 60
    else
      $check_thrash_help_message_debounce -= 1
    end
    nil
  end

  # hash[name] is the unset property this value was read from; path holds the property names
  # read on it since (the chain below hash[name]).
  def assign_method_missing hash, name, thrash_counter, path = nil
    $nil_class_method_missing_assigned = true
    $__nil_punning__ = { receiver_class: self.class, hash: hash, name: name,
                         thrash_counter: thrash_counter, path: path || [] }
    nil
  end

  def unassign_method_missing
    return nil unless $nil_class_method_missing_assigned
    $nil_class_method_missing_assigned = false
    $__nil_punning__ = nil
    nil
  end

  def unassign_method_missing_and_raise error
    unassign_method_missing
    raise error
  end

  def __nil_punning_target__
    return nil unless $nil_class_method_missing_assigned
    target = $__nil_punning__
    return nil unless target && target[:receiver_class] == self.class
    target
  end

  def method_missing m, *args, &block
    target = __nil_punning_target__
    return super(m, *args, &block) unless target
    __nil_punned_call__ target, m, args, block
  end

  def respond_to_missing? name, include_private = false
    false
  end

  def __check_thrash_armed__! target, m
    return nil if m == :[] || m == :[]=
    counter = target[:thrash_counter]
    name = target[:name]
    counter[m] = (counter[m] || 0) + 1
    if counter[m] == 4
      if target[:hash][name].nil?
        log "* WARNING: Method invocation on a nil value detected.\n~#{m}~ was invoked repeatedly on the unset property ~#{name}~ of args.state.\n"
      else
        log "* WARNING: Method invocation on a nil value detected.\n~#{m}~ was invoked repeatedly at #{(caller[0] || "").split(":in")[0]}.\n"
      end
    end
    if counter[m] > 5
      unassign_method_missing
      raise "* ERROR:\nThe method ~#{m}~ was invoked on ~#{name}~ within args.state, but ~#{name}~ has\n" \
            "a value of nil. The temporary coersion of this nil value, has reached it's\ninvocation limit.\n" \
            "Give ~#{name}~ a value before using it.\n"
    end
    nil
  end

  def __nil_punned_call__ target, m, args, block
    name = target[:name]
    if args.length > 2 || block || m == :* || m == :- || m == :/ || m == :+
      if (target[:thrash_counter][m] || 0) == 0
        log "* Warning: Method invoked on nil.\n~#{m}~ was invoked on the nil value of ~#{name}~ within args.state.\n"
      end
      unassign_method_missing
      __check_thrash_armed__! target, m
      return nil
    end

    unassign_method_missing
    text = m.to_s
    chain = [name] + target[:path]

    if m == :[]
      if args[0].is_a?(Symbol)
        raise "* ERROR: Access using ~[] (array indexor)~ on uninitialized Entities is disallowed.\n" \
              "~#{chain.join(".")}~ has not been set yet. Give it a value before indexing into it.\n"
      end
      puts "* ERROR: Ambiguous indexor invocation.\n~[]~ was invoked on the nil value of ~#{chain.join(".")}~.\n"
      return super(m, *args)
    end

    assignment = (m == :[]= && args.length == 2) ||
                 (args.length == 1 && text.end_with?("=") && m != :== && m != :!= && m != :[]=)
    unless assignment
      # A plain property read answers nil and remembers one more name of the chain.
      if args.empty? && __property_name__?(text)
        assign_method_missing target[:hash], name, target[:thrash_counter], target[:path] + [m]
        return nil
      end
      return super(m, *args)
    end

    # Assigning the property this nil stands for stores straight into its owner.
    if text.end_with?("=") && m != :[]= && text[0..-2].to_sym == chain.last
      owner = __materialize_chain__(target[:hash], chain[0..-2])
      owner[chain.last] = args[0]
      return args[0]
    end

    owner = __materialize_chain__(target[:hash], chain[0..-2])
    entity = owner[chain.last]
    if entity.nil?
      puts "* WARNING: Given Ruby's safe operator, auto-initialization of ~nil~ properties on ~args.state~ is deprecated.\n" \
           "Assign ~#{chain.last}~ before using it (for example ~args.state.#{chain.join(".")} ||= {}~).\n"
      entity = owner[chain.last] = Loom::OpenEntity.new(chain.last)
    end
    entity.__define_property_method__(m, args.length) if entity.respond_to?(:__define_property_method__)
    entity.send(m, *args)
  end

  def __property_name__? text
    return false if text.empty? || text.end_with?("?") || text.end_with?("!") || text.end_with?("=")
    c = text[0]
    (c >= "a" && c <= "z") || c == "_"
  end

  # The Hash that holds the last name of keys below hash, creating the missing entities.
  def __materialize_chain__ hash, keys
    keys.each do |k|
      value = hash[k]
      if value.nil?
        value = hash[k] = Loom::OpenEntity.new(k)
      end
      hash = if value.is_a?(Hash) then value
             elsif value.respond_to?(:__entity_hash__) then value.__entity_hash__
             else
               raise "* ERROR: ~#{k}~ within args.state holds #{value.class.name}, not an entity.\n"
             end
    end
    hash
  end
end

class NilClass
  include NilClassFalseClass
end

class FalseClass
  include NilClassFalseClass
  include ValueType
end

class TrueClass
  include ValueType
end
