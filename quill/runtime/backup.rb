# Source backups: every load of a game file leaves a copy in tmp/src_backup of the game's own
# folder, with a list of the latest copies (read by the remote hotload client through the
# development server). Each game keeps its own: two games run from one engine folder never
# see, serve or overwrite each other's copies.
module Loom
  class Backup
    @changes_cleared = false

    class << self
      def backup_directory
        "tmp/src_backup"
      end

      def __path__ name
        "#{backup_directory}/#{name}"
      end

      # A backup file of this game's folder; nil when it has none. The engine's folder is not
      # looked in: a copy left there by another game is not this game's.
      def backup_read(name, ffi_file:)
        path = __path__(name)
        cut = path.rindex("/")
        return nil unless ffi_file.list_game_folder(path[0...cut]).include?(path[(cut + 1)..-1])
        ffi_file.read(path)
      end

      # Whole or not at all: on a full disk a backup keeps its last good copy instead of being
      # cut short or emptied.
      def __write__ ffi_file, name, text
        ffi_file.replace __path__(name), text
      end

      def backup_css
        "body { font-family: sans-serif; margin: 2em; color: #222; }\n" \
        "h1 { font-size: 1.4em; } h2 { font-size: 1.1em; margin-top: 1.5em; }\n" \
        "li { margin: 0.2em 0; } a { color: #0645ad; }\n" \
        "button { padding: 0.4em 0.8em; }\n"
      end

      def backup_html title, body
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>#{title}</title>\n" \
        "<link rel=\"stylesheet\" href=\"src_backup.css\">\n</head>\n<body>\n<h1>#{title}</h1>\n#{body}\n</body>\n</html>\n"
      end

      def __escape_html__ text
        text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;").gsub("'", "&#39;")
      end

      def backup_create_index(ffi_file:)
        __write__ ffi_file, "src_backup.css", backup_css
        body = "<p>Every time the game loads one of its Ruby files, a copy is kept in this folder: the latest " \
               "copy of each file, and a timestamped copy of every load under <code>archived/</code>.</p>\n" \
               "<ul>\n<li><a href=\"/src_backup_changes.txt\">/src_backup_changes.txt</a></li>\n" \
               "<li><a href=\"/src_backup_changes.html\">/src_backup_changes.html</a></li>\n</ul>"
        __write__ ffi_file, "src_backup_index.html", backup_html("Quillmoss Source Code Backup", body)
      end

      def backup_load_changes(ffi_file:)
        text = backup_read("src_backup_changes.txt", ffi_file: ffi_file) || ""
        changes = {}
        text.split("\n").each do |line|
          next if line.strip.empty?
          latest_file, time, key = line.split(",").map(&:strip)
          changes[key] = { time: time, latest_file: latest_file, key: key }
        end
        changes
      end

      def __date_folder__ time
        format("%04d-%02d-%02d", time.year, time.month, time.day)
      end

      def __backup_name__ file
        file.split("/").join("_").split(".rb").join
      end

      def backup_file(file, ffi_file:)
        time = Time.now
        now = time.to_i
        text = ffi_file.read(file)
        return nil unless text
        name = __backup_name__(file)
        timestamped = "archived/#{__date_folder__ time}/src_backup_#{name}_#{now}.rb"
        latest = "src_backup_#{name}.rb"
        __write__ ffi_file, timestamped, text
        # A latest copy that could not be written is not listed as a change: a remote client
        # would fetch the older copy as the new one.
        return nil unless __write__(ffi_file, latest, text)
        { key: file, at: now, timestamped_path: __path__(timestamped), path: __path__(latest) }
      end

      def backup_write_changes(changes, ffi_file:)
        lines = changes.map { |k, v| "#{v[:latest_file]}, #{v[:time]}, #{k}" }
        __write__ ffi_file, "src_backup_changes.txt", lines.join("\n")
        archive = $loom ? $loom.get_game_dir_url(__path__("archived")) : ""
        links = changes.map do |k, v|
          href = "/" + Loom::Api.url_encode(File.basename(v[:latest_file].to_s))
          "<li><a href=\"#{__escape_html__ href}\">#{__escape_html__ k}</a></li>"
        end
        body = "<h2>Backup Archive</h2>\n<p>#{__escape_html__ archive}</p>\n" \
               "<button onclick=\"#{__escape_html__ open_archive_script}\">Open Archive on Computer</button> " \
               "<span id=\"open-archive-result\"></span>\n" \
               "<h2>Recently Changed</h2>\n<ul>\n#{links.join("\n")}\n</ul>"
        __write__ ffi_file, "src_backup_changes.html", backup_html("Quillmoss Source Code Backup", body)
      end

      # The button posts the code that opens the archive folder as the evaluation route reads
      # it: JSON with a "code" member.
      def open_archive_script
        code = "$loom.open_game_dir '#{__path__("archived")}'"
        Loom::Api.post_json_script "/quill/eval/", "{ code: #{code.inspect} }", "open-archive-result", "opened"
      end

      def backup_create(file, ffi_file:, production:)
        backup_create_index ffi_file: ffi_file
        return if production
        return if file.include?("src_backup")
        unless @changes_cleared
          @changes_cleared = true
          __write__ ffi_file, "src_backup_changes.txt", ""
        end
        changes = backup_load_changes(ffi_file: ffi_file)
        result = backup_file(file, ffi_file: ffi_file)
        return unless result
        changes[file] = { time: result[:at], latest_file: result[:path], key: file }
        backup_write_changes changes, ffi_file: ffi_file
        result
      end
    end
  end
end
