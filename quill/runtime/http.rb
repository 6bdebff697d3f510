# HTTP for the runtime: the requests the development server hands over, their answers, the
# start of the server, and the game's outgoing requests through the host's HTTP client.
module Loom
  class Runtime
    # One request from the development server. It is answered once: the handle goes with the
    # first answer, so a second one sends nothing.
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :ignore_tick_count, :raw_body, :local_address

      MULTIPART_BOUNDARY = "-" * 26

      # local_address: this machine's address that the peer connected to.
      def initialize runtime, address, method, uri, headers, raw_body, handle, local_address = nil
        @runtime = runtime
        @local_address = local_address
        @handle = handle
        @address = address
        @method = method
        @uri = uri
        @headers = headers || {}
        @raw_body = raw_body
        @ignore_tick_count = Kernel.tick_count + 1800
        @id = HTTPRequest.new_id runtime
      end

      # The Unix time and three numbers from the system's random source, 100000 to 199999.
      def self.new_id runtime
        hex = (runtime.create_uuid || "").delete("-")
        parts = (0..2).map { |i| 100_000 + ((hex[i * 8, 8] || "0").to_i(16) % 100_000) }
        ([Time.now.to_i] + parts).join("-")
      end

      # The boundary and disposition lines of a simple multipart upload are left out.
      def self.strip_multipart text
        text.lines.reject { |l| l.start_with?(MULTIPART_BOUNDARY) || l.start_with?("Content-Disposition") }.join
      end

      # Derived when first asked for: most routes never read it, and a large body is not
      # split into lines for nothing.
      def body
        @body ||= @raw_body && HTTPRequest.strip_multipart(@raw_body)
      end

      def answered?
        @handle.nil?
      end

      def header name
        key = @headers.keys.find { |k| k.to_s.downcase == name.downcase }
        key && @headers[key]
      end

      def respond httpcode, body = nil, headers = nil
        handle = @handle
        @handle = nil
        @runtime.http_respond self, handle, httpcode, body, headers || {}
      end

      def reject
        respond 400, "This request was rejected, sorry.\n", { "Content-Type" => "text/plain; charset=utf-8" }
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body, body: body }
      end

      def inspect
        serialize.to_s
      end

      def to_s
        out = "* HTTPRequest\n"
        [[:id, @id], [:uri, @uri], [:address, @address], [:method, @method]].each do |name, value|
          out << "** #{name}\n#{value}\n"
        end
        out << "** headers\n"
        @headers.each { |k, v| out << "*** #{k}\n#{v}\n" }
        out << "** raw_body\n#{@raw_body}\n** body\n#{body}\n"
        out
      end
    end

    # The game's side of an outgoing request: the result Hash it watches, and whether to go on.
    class HTTPCallbacks
      attr_accessor :state

      def ready state
        @state = state
        return nil if state.nil?
        state[:cancel] = false
        state[:response_headers] = {}
        state[:response_data] = ""
        state
      end

      def http_response_header key, value
        @state[:response_headers][key] = value
        !@state[:cancel]
      end

      def http_response_data data
        @state[:response_data] << data
        !@state[:cancel]
      end

      def http_done
        @state = nil
      end
    end

    module HTTP
      # ---- the development server's requests ----

      def new_http_request address, method, uri, headers, body, reqcptr, local_address = nil
        @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, reqcptr, local_address)
        nil
      end

      def http_respond req, reqcptr, httpcode, body, headers_hash
        @http_requests.delete req
        return nil if reqcptr.nil?
        lines = (headers_hash || {}).map { |k, v| "#{k}: #{v}" }
        body = body.to_s unless body.nil? || body.is_a?(String)
        @ffi_misc.http_respond reqcptr, httpcode.to_i, body, lines
        nil
      end

      def reject_http_request req
        req.reject
      end

      # A request nobody answered in thirty seconds of game ticks is refused.
      def reject_stale_http_requests
        stale = @http_requests.select { |r| r.ignore_tick_count <= Kernel.tick_count }
        stale.each { |r| r.reject }
      end

      # The port the development server listens on (or will, from the cvar), for messages.
      def __dev_server_port__
        @server_port || @ffi_misc.cvar_get("webserver.port").to_i
      end

      def start_server! port: nil, enable_in_prod: false, **_others
        return nil unless @load_status == :ready
        return nil if @server_started
        return nil if production? && !enable_in_prod
        port ||= @ffi_misc.cvar_get("webserver.port")
        @server_started = true
        @server_port = port.to_i
        remote = enable_in_prod || @ffi_misc.cvar_get("webserver.remote_clients") == true
        @ffi_misc.httpserver_init port.to_i, remote
        nil
      end

      # ---- the game's outgoing requests ----

      def http_get url, extra_headers = nil
        cb = HTTPCallbacks.new
        cb.ready @ffi_misc.http_get(cb, url, extra_headers)
      end

      def http_head url, extra_headers = nil
        cb = HTTPCallbacks.new
        cb.ready @ffi_misc.http_head(cb, url, extra_headers)
      end

      def http_post url, form_fields = nil, extra_headers = nil
        cb = HTTPCallbacks.new
        fields = nil
        if form_fields
          fields = []
          form_fields.each { |k, v| fields << k.to_s << v.to_s }
        end
        cb.ready @ffi_misc.http_post(cb, url, extra_headers, fields)
      end

      def http_post_body url, body, extra_headers = nil
        cb = HTTPCallbacks.new
        cb.ready @ffi_misc.http_post_body(cb, url, extra_headers, body)
      end

      def http_put url, fname, extra_headers = nil
        cb = HTTPCallbacks.new
        cb.ready @ffi_misc.http_put(cb, url, extra_headers, fname)
      end

      def get_local_ip_address
        @ffi_misc.get_local_ip_address
      end
    end
  end
end
