# Nil punning: after an unset property of args.state was read, the nil it answered can take an
# assignment (state.player.x = 1) that lands in the entity instead of raising.
module NilClassFalseClass
  def serialize
    "nil"
  end

  def feels_like_an_array? name, args
    (name == :at && args.length == 1) || ARRAY_WHITELIST.include?(name)
  end

  def feels_like_a_hash? name, args
    name == :fetch && args.length == 1
  end

  def __check_thrash__! m, args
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

  def assign_method_missing hash, name, thrash_counter
    $nil_class_method_missing_assigned = true
    target_class = self.class
    target_class.define_method(:__check_thrash__!) do |m, args|
      next if m == :[] || m == :[]=
      thrash_counter[m] = (thrash_counter[m] || 0) + 1
      if thrash_counter[m] == 4
        if hash[name].nil?
          log "* WARNING: Method invocation on a nil value detected.\n~#{m}~ was invoked repeatedly on the unset property ~#{name}~ of args.state.\n"
        else
          log "* WARNING: Method invocation on a nil value detected.\n~#{m}~ was invoked repeatedly at #{caller[0]}.\n"
        end
      end
      if thrash_counter[m] > 5
        unassign_method_missing
        raise "* ERROR:\nThe method ~#{m}~ was invoked on ~#{name}~ within args.state, but ~#{name}~ has\n" \
              "a value of nil. The temporary coersion of this nil value, has reached it's\ninvocation limit.\n"
      end
    end

    target_class.define_method(:method_missing) do |m, *args, &block|
      if args.length > 2 || block || m == :* || m == :- || m == :/ || m == :+
        if thrash_counter[m] == 0
          log "* Warning: Method invoked on nil.\n~#{m}~ was invoked on the nil value of ~#{name}~.\n"
        end
        unassign_method_missing
        __check_thrash__!(m, args)
        next nil
      end

      unassign_method_missing
      plain = m.to_s.end_with?("=") ? m.to_s[0..-2].to_sym : m
      if plain == name
        hash[name] = args.at(0)
        next hash[name]
      end

      if m == :[]
        if args[0].is_a?(Symbol)
          raise "* ERROR: Access using ~[] (array indexor)~ on uninitialized Entities is disallowed.\n" \
                "~#{name}~ has not been set yet. Give it a value before indexing into it.\n"
        end
        puts "* ERROR: Ambiguous indexor invocation.\n~[]~ was invoked on the nil value of ~#{name}~.\n"
        raise NoMethodError.new("undefined method '[]' for nil", :[])
      end

      if hash[name].nil?
        puts "* WARNING: Given Ruby's safe operator, auto-initialization of ~nil~ properties on ~args.state~ is deprecated.\n" \
             "Assign ~#{name}~ before using it (for example ~args.state.#{name} ||= {}~).\n"
        hash[name] = Loom::OpenEntity.new(name)
      end
      target = hash[name]
      target.__define_property_method__(m, args.length) if target.respond_to?(:__define_property_method__)
      target.send(m, *args)
    end
  end

  def unassign_method_missing
    return unless $nil_class_method_missing_assigned
    $nil_class_method_missing_assigned = false
    NilClass.remove_method(:method_missing) if NilClass.instance_methods(false).include?(:method_missing)
    FalseClass.remove_method(:method_missing) if FalseClass.instance_methods(false).include?(:method_missing)
    nil
  end

  def unassign_method_missing_and_raise error
    unassign_method_missing
    raise error
  end
end

class NilClass
  include NilClassFalseClass
end

class FalseClass
  include NilClassFalseClass
end
