# Remote hotload: a game running on another machine follows the edits made on the development
# machine by polling its development server for the change list and fetching changed files.
module Loom
  class RemoteHotloadClient
    attr_accessor :args, :local_state

    # After a failed request the same request waits this many ticks, twice as long after each
    # further failure, up to the most.
    BACKOFF_FIRST_TICKS = 120
    BACKOFF_MOST_TICKS = 600

    def initialize server_ip_address, server_port
      @local_state = {
        type: :hotload_client,
        notes: "This entity is used by Quillmoss Loom to provide you hotloading on remote machines.",
        changes: {}, changes_queue: [], write_file_queue: [], reloaded_files_times: [],
        server_ip_address: server_ip_address.to_s, server_port: server_port,
        notified: false, greatest_tick: 0, last_greatest_tick: 0, booted_at: nil,
        http_boot: nil, http_changes: nil, http_file_changes: nil,
        http_boot_debounce: 0, processing_file_changes: nil,
        backoff: {}, failures_logged: {}, changes_retry_at: 0
      }
    end

    def runtime
      $loom
    end

    def get_server_ip_address
      @local_state[:server_ip_address]
    end

    def get_server_port
      @local_state[:server_port]
    end

    def server_available?
      runtime.platform != "Emscripten" && !get_server_ip_address.strip.empty?
    end

    def get_server_url path
      "http://#{get_server_ip_address}:#{get_server_port}/#{path}"
    end

    def should_tick?
      g = Kernel.global_tick_count
      g % 60 == 0 && g > 300
    end

    def __get__ path
      url = get_server_url(path)
      return [url, nil] unless runtime.respond_to?(:http_get)
      [url, runtime.http_get(url)]
    end

    def __done__ request, code
      request && request[:complete] && request[:http_response_code] == code
    end

    # Complete with any answer but 200, or no answer at all (-1).
    def __failed__ request
      request && request[:complete] && request[:http_response_code] != 200
    end

    WHAT = { boot: "The boot request", changes: "The change list", file: "A file fetch" }.freeze

    # A failed request of one kind: one log line per kind of failure (until that kind of request
    # succeeds again), and the ticks to wait before the next try.
    def __request_failed__ kind, url, code
      s = @local_state
      delay = s[:backoff][kind] ? [s[:backoff][kind] * 2, BACKOFF_MOST_TICKS].min : BACKOFF_FIRST_TICKS
      s[:backoff][kind] = delay
      key = [kind, code]
      return delay if s[:failures_logged][key]
      s[:failures_logged][key] = true
      answer = code == -1 ? "got no answer (the server could not be reached)" : "was answered with HTTP #{code}"
      log_warn "* REMOTE HOTLOAD WARNING: #{WHAT[kind]} (#{url}) #{answer}. Trying again after a growing " \
               "delay of up to #{BACKOFF_MOST_TICKS / 60} seconds; not logged again until it succeeds."
      delay
    end

    def __request_succeeded__ kind
      s = @local_state
      s[:backoff].delete kind
      s[:failures_logged].delete_if { |key, _| key[0] == kind }
    end

    def tick
      return unless server_available?
      if should_tick? && !@local_state[:notified]
        @local_state[:notified] = true
        log_spam "* REMOTE HOTLOAD INFO: Hotload server found at #{get_server_ip_address}:#{get_server_port}."
      end
      tick_write_files
      tick_fetched_file
      tick_next_fetch
      tick_changes
      tick_boot
    end

    def booted?
      !@local_state[:booted_at].nil?
    end

    def tick_boot
      return if booted?
      s = @local_state
      s[:http_boot_debounce] = [[s[:http_boot_debounce] - 1, 0].max, BACKOFF_MOST_TICKS].min
      return if s[:http_boot_debounce] > 0
      unless s[:http_boot]
        url, s[:http_boot] = __get__("quill/boot/")
        s[:http_boot_url] = url
        log_spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{url}"
        s[:http_boot_debounce] = __request_failed__(:boot, url, -1) unless s[:http_boot]
        return
      end
      if __done__(s[:http_boot], 200)
        tick = s[:http_boot][:response_data].to_s.strip.to_i
        s[:greatest_tick] = s[:last_greatest_tick] = s[:booted_at] = tick
        log_spam "* REMOTE HOTLOAD INFO: HTTP GET for local_state. boot.txt succeeded."
        log_spam "* REMOTE HOTLOAD INFO: Looking for changes after: #{s[:greatest_tick]}."
        s[:http_boot] = nil
        __request_succeeded__ :boot
      elsif __failed__(s[:http_boot])
        log_spam "* REMOTE HOTLOAD INFO: HTTP GET for boot.txt failed. Retrying."
        s[:http_boot_debounce] = __request_failed__(:boot, s[:http_boot_url], s[:http_boot][:http_response_code])
        s[:http_boot] = nil
      end
    end

    def tick_changes
      s = @local_state
      return unless booted?
      if s[:http_changes].nil?
        return unless should_tick? && Kernel.global_tick_count >= s[:changes_retry_at]
        url, s[:http_changes] = __get__("quill/changes/")
        s[:http_changes_url] = url
        log_spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{url}"
        s[:changes_retry_at] = Kernel.global_tick_count + __request_failed__(:changes, url, -1) unless s[:http_changes]
        return
      end
      if __done__(s[:http_changes], 200)
        s[:last_greatest_tick] = s[:greatest_tick]
        s[:http_changes][:response_data].to_s.split("\n").each do |line|
          next if line.strip.empty?
          file_name, time, key = line.split(",").map(&:strip)
          time = time.to_i
          file_name = file_name.to_s.sub("tmp/src_backup/", "")
          next unless time > s[:last_greatest_tick]
          s[:greatest_tick] = time if time > s[:greatest_tick]
          known = s[:changes][key]
          next unless time > (known ? known[:updated_at] : 0)
          change = { key: key, latest_file: file_name, updated_at: time }
          s[:changes][key] = change
          s[:changes_queue] << change
          log_spam "* REMOTE HOTLOAD INFO: Queueing file #{file_name} for update."
        end
        s[:http_changes] = nil
        __request_succeeded__ :changes
      elsif __failed__(s[:http_changes])
        delay = __request_failed__(:changes, s[:http_changes_url], s[:http_changes][:http_response_code])
        s[:changes_retry_at] = Kernel.global_tick_count + delay
        s[:http_changes] = nil
      end
    end

    # A backup copy's name as the server lists it: one plain ".rb" file name, nothing that could
    # reach another route of the server.
    def __fetchable_name__? name
      !name.empty? && name.end_with?(".rb") && !name.include?("/") && !name.include?("\\") &&
        !name.include?("..") && !name.include?("?") && !name.include?("#") && !name.include?("%") &&
        !name.include?(" ")
    end

    def tick_next_fetch
      s = @local_state
      return if s[:http_file_changes]
      # A change whose fetch failed waits for its retry time; the changes behind it go first.
      now = Kernel.global_tick_count
      index = s[:changes_queue].index { |c| (c[:retry_at] || 0) <= now }
      return unless index
      change = s[:changes_queue].delete_at(index)
      unless __fetchable_name__?(change[:latest_file].to_s)
        log_error "* REMOTE HOTLOAD ERROR: Not fetching =#{change[:latest_file]}= for =#{change[:key]}=: a backup copy is one .rb file name."
        return
      end
      s[:processing_file_changes] = change
      url, s[:http_file_changes] = __get__("quill/#{change[:latest_file]}")
      s[:http_file_changes_url] = url
      log_spam "* REMOTE HOTLOAD INFO: Getting new version of #{s[:processing_file_changes][:latest_file]} (#{url})."
      __file_fetch_failed__ -1 unless s[:http_file_changes]
    end

    # The change is kept and fetched again later, unless a newer change of the same file has
    # come in meanwhile.
    def __file_fetch_failed__ code
      s = @local_state
      change = s[:processing_file_changes]
      delay = __request_failed__(:file, s[:http_file_changes_url], code)
      if s[:changes][change[:key]].equal?(change)
        change[:retry_at] = Kernel.global_tick_count + delay
        s[:changes_queue] << change
      end
      s[:http_file_changes] = nil
      s[:processing_file_changes] = nil
    end

    def tick_fetched_file
      s = @local_state
      return __file_fetch_failed__(s[:http_file_changes][:http_response_code]) if __failed__(s[:http_file_changes])
      return unless __done__(s[:http_file_changes], 200)
      # Another file's success says nothing of one still waiting for its retry.
      __request_succeeded__ :file if s[:changes_queue].none? { |c| c[:retry_at] }
      change = s[:processing_file_changes]
      text = s[:http_file_changes][:response_data].to_s
      log "* REMOTE HOTLOAD INFO: Loading #{change[:key]}: #{change[:latest_file]}\n#{text}"
      s[:write_file_queue] << { path: change[:key], text: text }
      s[:http_file_changes] = nil
      s[:processing_file_changes] = nil
    end

    # Only the game's own Ruby files are written: relative ".rb" paths under app/.
    def self.writable_path? path
      text = path.to_s
      return false unless text.start_with?("app/") && text.end_with?(".rb")
      return false if text.include?("\\") || text.include?("\0")
      text.split("/", -1).none? { |part| part.empty? || part == "." || part == ".." }
    end

    def tick_write_files
      queue = @local_state[:write_file_queue]
      queue.each do |h|
        if RemoteHotloadClient.writable_path?(h[:path])
          log "* REMOTE HOTLOAD INFO: writing file #{h[:path]}"
          # Whole or not at all, as the editor saves: a full disk keeps the file as it was.
          ffi_file = runtime.ffi_file
          next if ffi_file.replace_edited(h[:path], h[:text])
          log_error "* REMOTE HOTLOAD ERROR: Nothing was written to =#{h[:path]}=: #{ffi_file.last_error}."
        else
          log_error "* REMOTE HOTLOAD ERROR: Refusing to write =#{h[:path]}=: remote hotload writes only relative .rb paths under app/."
        end
      end
      queue.clear
    end
  end

  class RemoteHotloadClientWrapper
    attr_accessor :remote_hotload_client

    def initialize runtime
      @runtime = runtime
      @started = false
    end

    def start
      return if @started
      @started = true
      address = (@runtime.ffi_file.read("metadata/quillmoss_remote_hotload") || "").strip
      port = @runtime.ffi_misc.cvar_get("webserver.port")
      @remote_hotload_client = RemoteHotloadClient.new(address, port)
      log "* INFO: Remote Hotload Client server_available? #{@remote_hotload_client.server_available?}"
    end

    def tick
      return unless @remote_hotload_client
      @remote_hotload_client.args = @runtime.args
      @remote_hotload_client.tick
    end
  end

  class Runtime
    module RemoteHotload
      def tick_remote_hotload_client
        return unless @load_status == :ready
        unless @remote_hotload_client_wrapper
          @remote_hotload_client_wrapper = RemoteHotloadClientWrapper.new(self)
          @remote_hotload_client_wrapper.start if @remote_hotload_enabled
          $remote_hotload_client = @remote_hotload_client_wrapper
        end
        return unless @remote_hotload_enabled
        @remote_hotload_client_wrapper.tick
        if Kernel.global_tick_count == 60
          notify_extended! message: "Remote hotload enabled.", env: :prod
        end
      end
    end
  end
end
