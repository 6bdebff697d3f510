# Loom::Easing: tick-based easing through chains of named curves or blocks, Bezier splines, and
# the smooth_start/smooth_stop/smooth_step keyword functions.
module Loom
  module Easing
    def self.ease start_tick, current_tick, duration, *definitions
      ease_extended start_tick, current_tick, start_tick + duration,
                    initial_value(*definitions), final_value(*definitions), *definitions
    end

    # The before and after values are part of the signature only; they do not enter the result.
    def self.ease_extended start_tick, current_tick, end_tick, default_before, default_after, *definitions
      log_once :consider_smooth!,
               "Easing::ease can be expensive to invoke, consider using Easing.smooth_(start|stop|step) instead.",
               include_caller: true
      definitions = definitions.flatten
      definitions = [:identity] if definitions.empty?
      duration = end_tick - start_tick
      elapsed = current_tick - start_tick
      y = elapsed.fdiv(duration).clamp(0, 1)
      definitions.each { |definition| y = exec_definition definition, start_tick, duration, y }
      y
    end

    def self.ease_spline start_tick, current_tick, duration, spline
      ease_spline_extended start_tick, current_tick, start_tick + duration, spline
    end

    def self.spline start_tick, current_tick, duration, spline
      ease_spline_extended start_tick, current_tick, start_tick + duration, spline
    end

    def self.ease_spline_extended start_tick, current_tick, end_tick, spline
      return spline[-1][-1] if current_tick >= end_tick
      t = (current_tick - start_tick).fdiv(end_tick - start_tick)
      share = 1.fdiv(spline.length)
      s = t / share
      index = s.to_i
      curve = spline[index]
      Loom::Geometry.cubic_bezier s - index, curve[0], curve[1], curve[2], curve[3]
    end

    def self.initial_value *definitions
      last = definitions.flatten.last || :identity
      exec_definition last, 0, 10, 0
    end

    def self.final_value *definitions
      last = definitions.flatten.last || :identity
      exec_definition last, 0, 10, 1.0
    end

    def self.exec_definition definition, start_tick, duration, x
      if definition.is_a? Symbol
        Easing.send(definition, x).clamp(0, 1)
      elsif definition.is_a? Proc
        definition.call(x, start_tick, duration).clamp(0, 1)
      else
        raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
      end
    end

    def self.mix a, b, perc
      a * (1 - perc) + b * perc
    end

    def self.smooth_start initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                          tick_count: nil, power: 1, flip: false
      initial, final, perc, power = __resolve_params__ :smooth_start, initial, final, perc, start_at, end_at,
                                                       duration, tick_count, power
      __flip__ __smooth_start__(initial, final, perc, power), flip
    end

    def self.smooth_stop initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                         tick_count: nil, power: 1, flip: false
      initial, final, perc, power = __resolve_params__ :smooth_stop, initial, final, perc, start_at, end_at,
                                                       duration, tick_count, power
      __flip__ __smooth_stop__(initial, final, perc, power), flip
    end

    def self.smooth_step initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                         tick_count: nil, power: 1, flip: false
      initial, final, perc, power = __resolve_params__ :smooth_step, initial, final, perc, start_at, end_at,
                                                       duration, tick_count, power
      r = mix __smooth_start__(initial, final, perc, power), __smooth_stop__(initial, final, perc, power), 0.5
      __flip__ r, flip
    end

    def self.__smooth_start__ initial, final, perc, power
      initial + perc ** power * (final - initial)
    end

    def self.__smooth_stop__ initial, final, perc, power
      initial + (1 - (1 - perc) ** power) * (final - initial)
    end

    def self.__flip__ r, flip
      flip ? 1 - r : r
    end

    # Percentage-based when initial, final and perc are all given; else time-based from start_at
    # and end_at (or start_at and duration); answers [initial, final, perc, power].
    def self.__resolve_params__ m, initial, final, perc, start_at, end_at, duration, tick_count, power
      given_tick_count = tick_count
      tick_count ||= Kernel.tick_count
      power ||= 1
      return [initial, final, perc, power] if !initial.nil? && !final.nil? && !perc.nil?
      if !start_at.nil? && (!end_at.nil? || !duration.nil?)
        end_at ||= start_at + duration
        perc = if start_at > tick_count
                 0
               elsif end_at < tick_count
                 1
               else
                 (tick_count - start_at).fdiv(end_at - start_at).clamp(0, 1)
               end
        return [0, 1, perc, power]
      end
      raise __params_error__(m, initial, final, perc, start_at, end_at, duration, given_tick_count, power)
    end

    def self.__params_error__ m, initial, final, perc, start_at, end_at, duration, tick_count, power
      required = lambda { |v| v.nil? ? "REQUIRED" : v.inspect }
      "* ERROR: Easing::#{m} failed to resolve parameters.\n" \
        "** Given keyword arguments:\n" \
        "- initial:    #{initial.inspect}\n" \
        "- final:      #{final.inspect}\n" \
        "- perc:       #{perc.inspect}\n" \
        "- start_at:   #{start_at.inspect}\n" \
        "- end_at:     #{end_at.inspect}\n" \
        "- duration:   #{duration.inspect}\n" \
        "- tick_count: #{tick_count.inspect}\n" \
        "- power:      #{power.inspect}\n" \
        "** Easing::#{m} requires one of the following keyword arguments combinations\n" \
        "*** Percentage-based\n" \
        "#+begin_src ruby\n" \
        "  Easing.#{m} initial: #{required.call initial},\n" \
        "              final: #{required.call final},\n" \
        "              perc: #{required.call perc},\n" \
        "              power: #{power.inspect}\n" \
        "  # power is optional and will default to 1\n" \
        "#+end_src\n" \
        "*** Time-based\n" \
        "#+begin_src ruby\n" \
        "  Easing.#{m} start_at: #{required.call start_at},\n" \
        "              end_at: #{required.call end_at}, # or duration: #{required.call duration}\n" \
        "              tick_count: #{tick_count.nil? ? "Kernel.tick_count" : tick_count.inspect},\n" \
        "              power: #{power.inspect}\n" \
        "  # power is optional and will default to 1\n" \
        "  # tick_count is optional and will default to Kernel.tick_count\n" \
        "#+end_src\n"
    end

    # ---- curves ----

    def self.identity x
      x
    end

    def self.flip x
      1 - x
    end

    def self.quad x
      x ** 2
    end

    def self.cube x
      x ** 3
    end

    def self.quart x
      x ** 4
    end

    def self.quint x
      x ** 5
    end

    def self.smooth_stop_quad x
      1 - (1 - x) ** 2
    end

    def self.smooth_stop_cube x
      1 - (1 - x) ** 3
    end

    def self.smooth_stop_quart x
      1 - (1 - x) ** 4
    end

    def self.smooth_stop_quint x
      1 - (1 - x) ** 5
    end

    class << self
      alias_method :smooth_start_quad, :quad
      alias_method :smooth_start_cube, :cube
      alias_method :smooth_start_quart, :quart
      alias_method :smooth_start_quint, :quint
    end
  end
end
