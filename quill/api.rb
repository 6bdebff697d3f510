# The development API: the routes a browser or a tool on this machine uses to read the log,
# evaluate code in the running game, edit its files and control it. Every request is answered in
# the tick it arrives in.
module Loom
  class Api
    FILE_EXTENSIONS = [".html", ".css", ".gif", ".txt", ".ico", ".rb"].freeze

    STATIC_FILES = {
      "/quill/boot/" => { file: "tmp/src_backup/boot.txt", type: "text/plain", cached: false },
      "/samples.html" => { file: "docs/static/samples.html", type: "text/html", cached: false },
      "/docs.html" => { file: "docs/static/docs.html", type: "text/html", cached: false },
      "/docs.css" => { file: "docs/static/docs.css", type: "text/css", cached: true },
      "/docs_search.gif" => { file: "docs/static/docs_search.gif", type: "image/gif", cached: true },
      "/src_backup_index.html" => { file: "tmp/src_backup/src_backup_index.html", type: "text/html", cached: false },
      "/src_backup_index.txt" => { file: "tmp/src_backup/src_backup_index.txt", type: "text/plain", cached: false },
      "/src_backup_changes.html" => { file: "tmp/src_backup/src_backup_changes.html", type: "text/html", cached: false },
      "/src_backup_changes.txt" => { file: "tmp/src_backup/src_backup_changes.txt", type: "text/plain", cached: false },
      "/src_backup.css" => { file: "tmp/src_backup/src_backup.css", type: "text/css", cached: true },
      "/favicon.ico" => { file: "docs/favicon.ico", type: "image/x-icon", cached: true }
    }.freeze

    # Names the local machine may go by in a Host header.
    LOCAL_HOST_NAMES = ["127.0.0.1", "localhost", "[::1]"].freeze
    LOCAL_PEERS = ["127.0.0.1", "::1"].freeze

    HTML = { "Content-Type" => "text/html" }.freeze
    TEXT = { "Content-Type" => "text/plain" }.freeze
    JSON_TYPE = { "Content-Type" => "application/json" }.freeze

    def initialize
      @static_cache = {}
    end

    def routes
      @routes ||= [
        [{ method: :get, uri: "/" }, :get_index],
        [{ method: :get, uri: "/quill/" }, :get_index],
        [{ method: :get, uri: "/quill/log/" }, :get_api_log],
        [{ method: :post, uri: "/quill/log/" }, :post_api_log],
        [{ method: :get, uri: "/quill/eval/" }, :get_api_eval],
        [{ method: :post, uri: "/quill/eval/" }, :post_api_eval],
        [{ method: :get, uri: "/quill/control_panel/" }, :get_api_control_panel],
        [{ method: :post, uri: "/quill/reset/" }, :post_api_reset],
        [{ method: :post, uri: "/quill/record/" }, :post_api_record],
        [{ method: :post, uri: "/quill/record_stop/" }, :post_api_record_stop],
        [{ method: :post, uri: "/quill/replay/" }, :post_api_replay],
        [{ method: :post, uri: "/quill/show_console/" }, :post_api_show_console],
        [{ method: :get, uri: "/quill/code/" }, :get_api_code],
        [{ method: :get, uri: "/quill/autocomplete/" }, :get_api_autocomplete],
        [{ method: :post, uri: "/quill/autocomplete/" }, :post_api_autocomplete],
        [{ method: :get, uri: "/quill/lsp/pulse/" }, :get_api_lsp_pulse],
        [{ method: :post, uri: "/quill/lsp/completion/" }, :post_api_lsp_completion],
        [{ method: :get, uri: "/quill/code/edit/", has_query_string: true }, :get_api_code_edit],
        [{ method: :post, uri: "/quill/code/update/", has_query_string: true }, :post_api_code_update],
        [{ method: :get, end_with_rb: true }, :get_src_backup],
        [{ method: :get, uri: "/quill/changes/" }, :get_api_changes]
      ] + static_file_routes
    end

    # Routes that run or change the game's code: only for this machine, asked by its own name.
    def code_routes
      [:post_api_eval, :post_api_code_update]
    end

    # Routes that change the game, its files or its log. A page of another site may not use
    # them (its Origin, or else its Referer, names that site), and they take JSON only: a browser
    # asks this server before it sends JSON from another site, and is not answered, while a form
    # or a "no-cors" fetch can only send text or form data.
    def state_changing_routes
      [:post_api_log, :post_api_eval, :post_api_reset, :post_api_record, :post_api_record_stop, :post_api_replay,
       :post_api_show_console, :post_api_code_update]
    end

    # The index and its style sheets and icons show nothing of the game: any page may load them.
    # Every other route answers only requests whose Host names this machine, so a page elsewhere
    # whose name was made to resolve here (DNS rebinding) reads and changes nothing.
    def open_routes
      [:get_index, :get_cached_static_file]
    end

    # The log page shows the end of the log: a long log is not read whole for every request.
    LOG_TAIL_BYTES = 128 * 1024

    def static_file_routes
      STATIC_FILES.map do |path, entry|
        [{ method: :get, uri: path }, entry[:cached] ? :get_cached_static_file : :get_static_file]
      end
    end

    def file_extensions
      FILE_EXTENSIONS
    end

    # The time one tick gives the requests: what arrives beyond it waits for the next tick, so a
    # flood of requests slows their answers, not the game.
    TICK_BUDGET_SECONDS = 0.008

    def tick args
      started = Time.now.to_f
      args.inputs.http_requests.each do |req|
        next if req.answered?
        break if Time.now.to_f - started > TICK_BUDGET_SECONDS
        process! args, req, match_candidate(req.method, req.uri), routes
      end
    end

    def match_candidate method, uri
      path, query = get_uri_and_query_string uri
      ext = file_extensions.find { |e| path.include?(e) }
      candidate = {
        method: method.to_s.downcase.to_sym,
        uri: path,
        query_string: query,
        has_query_string: !query.nil?,
        end_with_rb: path.end_with?(".rb"),
        has_file_extension: ext,
        has_trailing_slash: path.end_with?("/")
      }
      candidate[:uri] = path + "/" if !ext && !candidate[:has_trailing_slash]
      candidate
    end

    def process! args, req, candidate, table
      table.each do |criteria, handler|
        next unless criteria.all? { |k, v| candidate[k] == v }
        process_single! args, req, handler
        return
      end
      req.respond 404, "not found: #{h req.uri}"
    end

    # A handler that raises answers 500 with the request's id, and the server goes on.
    def process_single! args, req, handler
      unless open_routes.include?(handler) || local_host_header?(req.header("Host"), req.local_address)
        $loom.log_warn "Refused #{req.method} #{req.uri} from #{req.address} (Host: #{req.header('Host').inspect}): " \
                 "the Host header does not name this machine.", "API"
        return req.respond(403, "Forbidden: this server answers only requests whose Host header names this machine.\n", TEXT)
      end
      if code_routes.include?(handler) && !local_code_request?(req)
        $loom.log_warn "Refused #{req.method} #{req.uri} from #{req.address} (Host: #{req.header('Host').inspect}): " \
                 "code can only be run from this machine.", "API"
        return req.respond(403, "Forbidden: code can only be run or changed from this machine.\n", TEXT)
      end
      if state_changing_routes.include?(handler)
        site = foreign_site req
        if site
          $loom.log_warn "Refused #{req.method} #{req.uri} from #{req.address}: it was sent by a page of #{site.inspect}.", "API"
          return req.respond(403, "Forbidden: pages of other sites may not change this game.\n", TEXT)
        end
        unless json?(req)
          return req.respond(400, "#{not_json_reason req}\n", TEXT)
        end
      end
      send handler, args, req
    rescue Exception => e
      $loom.log_error "Request #{req.id} (#{req.method} #{req.uri}) failed: #{e.message}", "API"
      req.respond 500, "Request #{req.id} failed.\n#{e.message}\n#{e.__backtrace_to_org__}\n", TEXT unless req.answered?
    end

    # The site a browser says sent the request (its Origin header, else its Referer) when that
    # is not this server; nil when it is this server or the request names none (a tool, curl).
    def foreign_site req
      origin = req.header("Origin")
      source = origin.nil? ? req.header("Referer") : origin
      return nil if source.nil?
      return nil if same_site?(source, req)
      source.to_s.empty? ? "(empty)" : source.to_s[0, 200]
    end

    # http://HOST[:PORT][/...] where HOST names this machine as a Host header would and PORT is
    # the port the request came to (another port of this machine is another server). An opaque
    # origin ("null": a sandboxed frame, a file) is never this server.
    def same_site? url, req
      text = url.to_s.strip
      prefix = "http://"
      return false unless text.downcase.start_with?(prefix)
      rest = text[prefix.length..-1]
      cut = ["/", "?", "#"].map { |c| rest.index(c) }.compact.min
      authority = cut ? rest[0...cut] : rest
      return false if authority.empty? || authority.include?("@")
      local_host_header?(authority, req.local_address) && port_of(authority) == port_of(req.header("Host").to_s.strip)
    end

    # The port of a HOST[:PORT] text, 80 when it names none.
    def port_of authority
      close = authority.start_with?("[") ? authority.index("]") : nil
      colon = authority.index(":", close || 0)
      colon ? authority[(colon + 1)..-1].to_i : 80
    end

    # The peer is on loopback and the Host header names the local machine. A browser page from
    # elsewhere whose name resolves to 127.0.0.1 (DNS rebinding) still sends its own name.
    def local_code_request? req
      LOCAL_PEERS.include?(req.address) && local_host_header?(req.header("Host"))
    end

    # The Host names this machine: a loopback name, or the address the request came in on (a
    # remote client, when remote clients are allowed, names this machine by its address).
    def local_host_header? value, local_address = nil
      return false unless value.is_a?(String)
      host = value.strip.downcase
      if host.start_with?("[")
        close = host.index("]")
        return false unless close
        name, rest = host[0..close], host[(close + 1)..-1]
      else
        colon = host.index(":")
        name, rest = colon ? [host[0...colon], host[colon..-1]] : [host, ""]
      end
      return false unless LOCAL_HOST_NAMES.include?(name) || address_host_name(local_address) == name
      return true if rest.empty?
      digits = rest[1..-1]
      rest[0] == ":" && !digits.empty? && digits.length <= 5 && digits.each_char.all? { |c| c >= "0" && c <= "9" }
    end

    # The server as this request reached it ("localhost:9100"): its Host header when that names
    # this machine with a port, else localhost and the port the server listens on.
    def server_host req
      host = req.header("Host").to_s.strip
      with_port = host.include?(":") && !host.end_with?("]")
      return host if with_port && local_host_header?(host)
      port = $loom && $loom.respond_to?(:__dev_server_port__) ? $loom.__dev_server_port__ : 9001
      "localhost:#{port}"
    end

    # How a Host header writes an address: IPv6 in brackets. Nil for no usable address.
    def address_host_name address
      return nil unless address.is_a?(String) && !address.empty? && address != "???"
      address.include?(":") ? "[#{address.downcase}]" : address
    end

    # A file name the API takes: relative, inside the game folder, no "." or ".." segments.
    def safe_file_name? name
      return false unless name.is_a?(String) && !name.empty?
      return false if name.start_with?("/") || name.include?("\\") || name.include?("\0")
      name.split("/", -1).none? { |seg| seg.empty? || seg == "." || seg == ".." }
    end

    def refuse_file_name req, name
      $loom.log_warn "Refused file name #{name.inspect} in #{req.method} #{req.uri} from #{req.address}.", "API"
      req.respond 400, "Bad file name: #{name}\n", TEXT
    end

    # The media type is JSON; parameters such as a charset may follow it.
    def json? req
      req.headers.any? { |k, v| k.to_s.downcase == "content-type" && v.to_s.split(";")[0].to_s.strip.downcase == "application/json" }
    end

    def not_json_reason req
      "Send a JSON body such as {\"code\": \"6 * 7\"} with Content-Type: application/json " \
      "(this request's Content-Type is #{(req.header('Content-Type') || 'missing').inspect})."
    end

    # The member `name` of a JSON body when it is a string, or the reason the request does not
    # carry one, as [text, reason].
    def json_string_member req, name
      return [nil, not_json_reason(req)] unless json?(req)
      json = begin
        parse_json req.raw_body
      rescue Exception
        nil
      end
      return [nil, "The body is not valid JSON."] if json.nil?
      unless json.is_a?(Hash) && json[name].is_a?(String)
        return [nil, "The JSON body has no \"#{name}\" member that is a string."]
      end
      [json[name], nil]
    end

    def json_code req
      json_string_member req, "code"
    end

    def parse_json text
      return nil unless text.is_a?(String)
      $loom.parse_json text
    end

    def json_body req
      json?(req) ? parse_json(req.raw_body) : nil
    end

    def get_uri_and_query_string uri
      uri = uri.to_s
      q = uri.index("?")
      q ? [uri[0...q], uri[(q + 1)..-1]] : [uri, nil]
    end

    # The query's names and values, percent-decoded as a browser encodes them ("+" is a blank).
    def get_query_params req
      _, query = get_uri_and_query_string req.uri
      return {} unless query
      query.split("&").map { |part| k, v = part.split("=", 2); [Api.url_decode(k), v && Api.url_decode(v)] }.to_h
    end

    HEX_DIGITS = "0123456789abcdef"

    # plus_is_blank: a query's "+" is a blank; in a path it is itself.
    def self.url_decode text, plus_is_blank = true
      out = ""
      bytes = text.to_s.bytes
      i = 0
      while i < bytes.length
        c = bytes[i]
        hi = bytes[i + 1] && HEX_DIGITS.index(bytes[i + 1].chr.downcase)
        lo = bytes[i + 2] && HEX_DIGITS.index(bytes[i + 2].chr.downcase)
        if c == 37 && hi && lo
          out << (hi * 16 + lo).chr
          i += 3
        else
          out << (c == 43 && plus_is_blank ? " " : c.chr)
          i += 1
        end
      end
      out
    end

    # Every byte but letters, digits, "-", ".", "_", "~" and "/" as %XX: a file name as a link's
    # path or query value.
    def self.url_encode text
      text.to_s.bytes.map do |c|
        keep = (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || [45, 46, 95, 126, 47].include?(c)
        keep ? c.chr : format("%%%02X", c)
      end.join
    end

    # Text from a game, a file or a request, made safe to put into a page.
    def h text
      text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub('"', "&quot;").gsub("'", "&#39;")
    end

    # ---- pages ----

    def page title, body
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>#{h title}</title>\n</head>\n<body>\n#{body}\n</body>\n</html>\n"
    end

    def links
      items = [["Home", "/"], ["Docs", "/docs.html"], ["Source Code Backup", "/src_backup_changes.html"],
               ["Control Panel", "/quill/control_panel/"], ["Console", "/quill/eval/"], ["Logs", "/quill/log/"],
               ["Code", "/quill/code/"]]
      "<ul>\n" + items.map { |text, href| "<li>#{link_unless_missing text, href}</li>\n" }.join + "</ul>"
    end

    # The documentation page exists once it has been exported: until then its entry says how.
    def link_unless_missing text, href
      return "<a href=\"#{href}\">#{text}</a>" unless href == "/docs.html" && !$loom.ffi_file.path_exists(STATIC_FILES[href][:file])
      "#{text}: type <code>export_docs!</code> in the game's console (or run <code>$loom.export_docs!</code> on the " \
      "<a href=\"/quill/eval/\">Console</a> page) to create them"
    end

    def source_code_links
      files = ($loom.instance_variable_get(:@reload_list_history) || {}).keys
      "<ul>\n" + files.map { |f| "<li><a href=\"#{h edit_url(f)}\">#{h f}</a></li>\n" }.join + "</ul>"
    end

    def post_json_script url, fields, target, done_text = nil
      Api.post_json_script url, fields, target, done_text
    end

    # The script of a button that posts JSON: it shows the answer's text, or the done text for
    # three seconds; an answer that is an error is shown as one, never as done. Pages written
    # elsewhere (the source backups') use it too.
    def self.post_json_script url, fields, target, done_text = nil
      out = "document.getElementById('#{target}')"
      done = done_text ? "#{out}.textContent = #{done_text.inspect}; " \
                         "setTimeout(function () { #{out}.textContent = ''; }, 3000);" :
                         "#{out}.textContent = a.text;"
      "fetch(#{url.inspect}, { method: 'POST', headers: { 'Content-Type': 'application/json' }, " \
      "body: JSON.stringify(#{fields}) }).then(function (r) { return r.text().then(function (text) { return { ok: r.ok, status: r.status, text: text }; }); })" \
      ".then(function (a) { if (!a.ok) { #{out}.textContent = 'failed (' + a.status + '): ' + a.text; return; } #{done} })" \
      ".catch(function (e) { #{out}.textContent = 'failed: ' + e; });"
    end

    def edit_url file
      "/quill/code/edit/?file=#{Api.url_encode file}"
    end

    # A name in the game folder itself (not a file the engine's folder provides): the only
    # kind the editor opens and writes.
    def game_file? name
      cut = name.rindex("/")
      folder, base = cut ? [name[0...cut], name[(cut + 1)..-1]] : ["", name]
      $loom.ffi_file.list_game_folder(folder).include?(base)
    end

    def refuse_missing_file req, name
      req.respond 404, "There is no file #{name} in the game's folder: the editor opens and saves files that exist.\n", TEXT
    end

    def code_edit_view file
      content = $loom.read_file(file) || ""
      url = "/quill/code/update/?file=#{Api.url_encode file}"
      page "Quillmoss Loom Documentation",
           "<h1>#{h file}</h1>\n<textarea id=\"code\" rows=\"30\" cols=\"80\">#{h content}</textarea>\n" \
           "<button onclick=\"#{h post_json_script(url, "{ code: document.getElementById('code').value }", 'status', 'update successful')}\">Update</button>\n" \
           "<div id=\"status\"></div>\n#{source_code_links}\n#{links}"
    end

    def control_panel_view
      buttons = [["Show Console", "/quill/show_console/"], ["Reset Game", "/quill/reset/"],
                 ["Record Gameplay", "/quill/record/"], ["Stop Recording", "/quill/record_stop/"],
                 ["Replay Recording", "/quill/replay/"]]
      html = buttons.map do |text, url|
        "<button onclick=\"#{h post_json_script(url, '{}', 'status', 'successful')}\">#{text}</button>\n"
      end.join
      page "console", "#{html}<div id=\"status\"></div>\n#{links}"
    end

    # ---- handlers ----

    def get_index args, req
      req.respond 200, page("Quillmoss Loom Documentation", links), HTML
    end

    def get_api_log args, req
      path = "logs/#{$loom.get_game_id}.log"
      tail = $loom.ffi_misc.read_file_tail(path, LOG_TAIL_BYTES)
      return req.respond(200, "", TEXT) unless tail
      text, length = tail
      if length > text.length
        # Start at a whole line, and say what was left out.
        line_start = text.index("\n")
        text = text[(line_start + 1)..-1] if line_start
        text = "(The log is #{length} bytes long: this is its last #{text.length}. The whole log is #{path}.)\n" + text
      end
      req.respond 200, text, TEXT
    end

    # What the log route takes from posted text in one second; the rest waits (429).
    LOG_POST_BYTES_PER_SECOND = 64 * 1024

    # The body {"text": "..."} is written to the log, as long as this second's share allows.
    def post_api_log args, req
      text, problem = json_string_member req, "text"
      return req.respond(400, "#{problem}\n", TEXT) if problem
      if text.bytesize > LOG_POST_BYTES_PER_SECOND
        return req.respond(413, "The text is longer than the #{LOG_POST_BYTES_PER_SECOND} bytes the log takes in a second.\n", TEXT)
      end
      now = Time.now.to_i
      @log_second, @log_bytes = now, 0 unless @log_second == now
      if text.bytesize > LOG_POST_BYTES_PER_SECOND - @log_bytes
        return req.respond(429, "The log has taken its #{LOG_POST_BYTES_PER_SECOND} bytes for this second; try again.\n",
                           TEXT.merge("Retry-After" => "1"))
      end
      @log_bytes += text.bytesize
      log text
      req.respond 200, "ok", TEXT
    end

    def get_api_eval args, req
      script = post_json_script("/quill/eval/", "{ code: document.getElementById('code').value }", "result")
      body = "<textarea id=\"code\" rows=\"10\" cols=\"80\"># write your code here\n$loom.args.state</textarea>\n" \
             "<button onclick=\"#{h script}\">submit</button>\n<h2>Eval Result:</h2>\n<pre id=\"result\"></pre>\n" \
             "<p>From a terminal: <code>curl -H 'Content-Type: application/json' -d '{\"code\": \"6 * 7\"}' " \
             "http://#{h server_host(req)}/quill/eval/</code></p>\n#{links}"
      req.respond 200, page("Eval", body), HTML
    end

    def post_api_eval args, req
      code, problem = json_code req
      return req.respond(400, "#{problem}\n", TEXT) if problem
      result = begin
        Object.new.instance_eval { Kernel.eval(code) }
      rescue Exception => e
        e
      end
      req.respond 200, "#{result}", TEXT
    end

    def get_api_control_panel args, req
      req.respond 200, control_panel_view, HTML
    end

    def control_action req
      yield if json?(req)
      req.respond 200, control_panel_view, HTML
    end

    def post_api_reset args, req
      control_action(req) { $loom.reset }
    end

    def post_api_record args, req
      control_action(req) { $recording.start 100 if $recording.respond_to?(:start) }
    end

    def post_api_record_stop args, req
      control_action(req) { $recording.stop "replay.txt" if $recording.respond_to?(:stop) }
    end

    def post_api_replay args, req
      control_action(req) { $replay.start "replay.txt" if $replay.respond_to?(:start) }
    end

    def post_api_show_console args, req
      control_action(req) { $console.show if $console.respond_to?(:show) }
    end

    def get_api_code args, req
      req.respond 200, page("Quillmoss Loom Documentation", "#{source_code_links}\n#{links}"), HTML
    end

    def get_api_autocomplete args, req
      text = "def tick args\n  args.outputs.labels << [100, 100, \"hello\"]\n  args.state.\nend"
      # The cursor just after "args.state.", where the suggestions are asked for.
      index = text.index("args.state.") + "args.state.".length
      script = post_json_script("/quill/autocomplete/",
                                "{ index: parseInt(document.getElementById('index').value), text: document.getElementById('text').value }",
                                "result")
      body = "<input id=\"index\" value=\"#{index}\">\n<textarea id=\"text\" rows=\"30\" cols=\"80\">#{h text}</textarea>\n" \
             "<button onclick=\"#{h script}\">Get Suggestions</button>\n<pre id=\"result\"></pre>\n#{links}"
      req.respond 200, page("Quillmoss Loom Documentation", body), HTML
    end

    def post_api_autocomplete args, req
      json = json_body(req) || {}
      suggestions = []
      if $loom.respond_to?(:suggest_autocompletion)
        suggestions = $loom.suggest_autocompletion(index: json["index"], text: json["text"]) || []
      end
      req.respond 200, suggestions.join("\n"), TEXT
    end

    def get_api_lsp_pulse args, req
      puts "get_api_lsp_pulse"
      body = "{\"result\": \"ok\"}"
      req.respond 200, body, JSON_TYPE.merge("Content-Length" => body.length)
    end

    LSP_COMPLETION = "{\"result\": [" +
                     %w[state inputs outputs loom pixel_array].map { |l| "{\"label\": \"#{l}\", \"kind\": \"method\"}" }.join(", ") +
                     "]}"

    def post_api_lsp_completion args, req
      puts "* post_api_lsp_completion"
      unless json?(req)
        puts "NOT JSON"
        return req.respond(400, nil)
      end
      puts parse_json(req.raw_body).to_s
      req.respond 200, LSP_COMPLETION, JSON_TYPE.merge("Content-Length" => LSP_COMPLETION.length)
    end

    def get_api_code_edit args, req
      file = get_query_params(req)["file"]
      return refuse_file_name(req, file) unless safe_file_name?(file)
      return refuse_missing_file(req, file) unless game_file?(file)
      req.respond 200, code_edit_view(file), HTML
    end

    # Saves a file the editor opened: one that exists in the game folder. A name the editor
    # could not have opened (cut short or mistyped) creates nothing. The text is written whole
    # or not at all (a temporary file renamed into place): on a full disk the file, and so the
    # code that runs and its backup, stay as they were.
    def post_api_code_update args, req
      file = get_query_params(req)["file"]
      return refuse_file_name(req, file) unless safe_file_name?(file)
      code, problem = json_code req
      return req.respond(400, "#{problem}\n", TEXT) if problem
      return refuse_missing_file(req, file) unless game_file?(file)
      ffi_file = $loom.ffi_file
      unless ffi_file.replace_edited(file, code)
        reason = "#{ffi_file.last_error || "it could not be written"}. #{file} is unchanged."
        $loom.log_error "Code update from #{req.address} wrote nothing to #{file}: #{reason}", "API"
        return req.respond(500, "Nothing was written to #{file}: #{reason}\n", TEXT)
      end
      req.respond 200, code_edit_view(file), HTML
    end

    def get_src_backup args, req
      path, = get_uri_and_query_string req.uri
      name = Api.url_decode(path, false).gsub("/quill/", "")
      name = name[1..-1] while name.start_with?("/")
      return refuse_file_name(req, name) unless safe_file_name?(name)
      # A copy that is not there is not an empty file: a remote client would write it as one.
      content = backup_read name
      return req.respond(404, "not found: #{h req.uri}") unless content
      req.respond 200, content, TEXT
    end

    def get_api_changes args, req
      req.respond 200, backup_read("src_backup_changes.txt").to_s, TEXT
    end

    BACKUP_PREFIX = "tmp/src_backup/"

    # The game's own backups only (Loom::Backup keeps them in the game's folder).
    def backup_read name
      Loom::Backup.backup_read name, ffi_file: $loom.ffi_file
    end

    def static_read file
      return backup_read(file[BACKUP_PREFIX.length..-1]) if file.start_with?(BACKUP_PREFIX)
      $loom.read_file(file)
    end

    def static_entry req
      path, = get_uri_and_query_string req.uri
      STATIC_FILES[path] || STATIC_FILES[path + "/"]
    end

    def get_static_file args, req
      entry = static_entry req
      content = static_read entry[:file]
      return req.respond(404, "not found: #{h req.uri}") unless content
      req.respond 200, content, { "Content-Type" => entry[:type] }
    end

    def get_cached_static_file args, req
      entry = static_entry req
      content = (@static_cache[entry[:file]] ||= static_read(entry[:file]))
      return req.respond(404, "not found: #{h req.uri}") unless content
      req.respond 200, content, { "Content-Type" => entry[:type] }
    end
  end
end
