# Loom::Benchmark: runs code variants for a number of iterations or seconds and logs which was
# fastest. Variants are the keyword values that respond to call, named by their keys.
module Loom
  class Benchmark
    USAGE = "* ERROR:\nRuntime#benchmark must be given either ~iterations~ or ~seconds~. For example:\n\n" \
            "#+begin_src ruby\n  Loom.benchmark iterations: 10_000,\n                 first: -> { [1, 2, 3].map { |i| i * 2 } },\n" \
            "                 second: -> { [1, 2, 3].collect { |i| i * 2 } }\n\n" \
            "  Loom.benchmark seconds: 10,\n                 first: -> { [1, 2, 3].map { |i| i * 2 } },\n" \
            "                 second: -> { [1, 2, 3].collect { |i| i * 2 } }\n#+end_src\n"

    class << self
      def benchmark opts = nil, **kwargs
        kwargs = opts if opts.is_a?(Hash)
        lines = caller || []
        where = lines.find { |l| !l.include?("benchmark") && !l.include?("recording.rb") } || lines.first
        variants = kwargs.select { |_, v| v.respond_to?(:call) }
        if kwargs[:iterations]
          answer = benchmark_iterations kwargs[:iterations], variants
          log summary_iterations(answer, where)
        elsif kwargs[:seconds]
          answer = benchmark_seconds kwargs[:seconds], variants
          log summary_seconds(answer, kwargs[:seconds], where)
        else
          raise USAGE
        end
        answer
      end

      def __now__
        Time.now.to_f
      end

      def benchmark_iterations_single iterations, name, proc
        started = __now__
        iterations.times { proc.call }
        elapsed = __now__ - started
        { name: name, iterations: iterations, time: elapsed.round(3), time_ms: (elapsed * 1000).to_i }
      end

      def benchmark_seconds_single seconds, name, proc
        count = 0
        ends = __now__ + seconds
        while __now__ < ends
          proc.call
          count += 1
        end
        { name: name, iterations: count }
      end

      def benchmark_iterations iterations = nil, variants = nil
        results = variants.map { |name, proc| benchmark_iterations_single iterations, name, proc }
        rank_by_time iterations, results
      end

      def benchmark_seconds seconds = nil, variants = nil
        results = variants.map { |name, proc| benchmark_seconds_single seconds, name, proc }
        rank_by_count results
      end

      # Fastest first; each result gets how much slower it was than the fastest.
      def rank_by_time iterations, results
        sorted = results.sort_by { |r| r[:time] }
        fastest = sorted.first[:time]
        sorted.each do |r|
          percentage = fastest == 0 || r[:time] == fastest ? 0 : ((r[:time] * 1000) / (fastest * 1000) * 100).round - 100
          r[:difference_percentage] = percentage < 0 ? 0 : percentage
          r[:difference_time] = ((fastest - r[:time]) * 1000).round
        end
        first = sorted[0]
        second = sorted[1] || first
        too_small = first[:time] == 0 && second[:time] == 0
        { iterations: iterations, first_place: first, second_place: second, difference_time: second[:difference_time],
          difference_percentage: too_small ? 0 : second[:difference_percentage], times: sorted, too_small_to_measure: too_small }
      end

      # Most calls first; each result gets how many fewer calls it completed than the leader.
      def rank_by_count results
        sorted = results.sort_by { |r| -r[:iterations] }
        leading = sorted.first[:iterations]
        sorted.each do |r|
          r[:difference_percentage] = leading == 0 || r[:iterations] == leading ? 0 :
                                      (r[:iterations] == 0 ? 0 : (leading.to_f / r[:iterations] * 100).round - 100)
          r[:difference_iterations] = leading - r[:iterations]
        end
        first = sorted[0]
        second = sorted[1] || first
        { iterations: sorted, first_place: first, second_place: second, difference_iterations: second[:difference_iterations],
          difference_percentage: second[:difference_percentage],
          too_small_to_measure: first[:iterations] == 0 && second[:iterations] == 0 }
      end

      def summary_iterations r, where
        first = r[:first_place]
        second = r[:second_place]
        return "\n* BENCHMARK WINNER: #{first[:name]} completed in #{first[:time_ms]}ms.\n" if r[:times].length == 1
        text = if r[:too_small_to_measure]
                 "\n* BENCHMARK WINNER: inconclusive\n** Caller:     #{where}\n** Iterations: #{first[:iterations].to_si}\n" \
                 "** Average time for experiments were too small. Increase the number of iterations.\n"
               else
                 "\n* BENCHMARK WINNER: #{first[:name]}\n** Caller:     #{where}\n** Iterations: #{first[:iterations].to_si}\n"
               end
        text + "** Fastest:    #{first[:name]}\n** Second:     #{second[:name]}\n" \
               "** Margin %:   #{second[:name]} was #{r[:difference_percentage]}% slower than #{first[:name]}\n" \
               "** Margin ms:  #{second[:name]} took #{r[:difference_time].abs}ms longer than #{first[:name]} " \
               "(#{first[:time_ms]}ms vs #{second[:time_ms]}ms)\n** Times:\n" +
          r[:times].map { |t| "*** #{t[:name]}: total: #{t[:time_ms]}ms, perc: #{t[:difference_percentage]}% slower, diff: #{t[:difference_time].abs}ms." }.join("\n") +
          "\n"
      end

      # How many fewer calls `count` is than `leading`, in percent of the leading count (the
      # answer's difference_percentage says how many more the leader did, in percent of count).
      def fewer_percentage leading, count
        leading == 0 ? 0 : ((leading - count) * 100.0 / leading).round
      end

      def summary_seconds r, seconds, where
        first = r[:first_place]
        second = r[:second_place]
        leading = first[:iterations]
        return "BENCHMARK WINNER: #{first[:name]}\n" if r[:iterations].length == 1
        text = if r[:too_small_to_measure]
                 "\n* BENCHMARK WINNER: inconclusive\n** Caller:         #{where}\n** Duration:       #{seconds}s\n" \
                 "** Average iterations for experiments were too small. Increase the number of seconds to run.\n"
               else
                 "* BENCHMARK WINNER: #{first[:name]}\n** Caller:         #{where}\n** Duration:       #{seconds}s\n"
               end
        text + "** Most Completed: #{first[:name]}\n** Second Most:    #{second[:name]}\n" \
               "** Margin %:       #{second[:name]} did #{fewer_percentage leading, second[:iterations]}% fewer iterations than #{first[:name]}\n" \
               "** Margin Count:   #{second[:name]} completed #{r[:difference_iterations].abs.to_si} fewer iterations than " \
               "#{first[:name]} (#{second[:iterations].to_si} vs #{first[:iterations].to_si})\n** Counts:\n" +
          r[:iterations].map { |t| "*** #{t[:name]}: total: #{t[:iterations].to_si}, perc: #{fewer_percentage leading, t[:iterations]}% fewer, diff: #{t[:difference_iterations].abs.to_si}." }.join("\n") +
          "\n"
      end
    end
  end
end
