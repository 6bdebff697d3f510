# The documentation framework: classes documented by `docs_...` methods that return outline
# text, listings, search, Markdown sections read from docs/, and export to text and HTML.
$docs_classes ||= []

module DocsOrganizer
  RESERVED_METHODS = [:docs_export_docs!, :docs_all, :docs_method_sort_order, :docs_classes, :docs_search]

  def self.class_sort_order
    [Loom::ReadMe, Loom::Outputs, Loom::Inputs, Loom::Runtime, Loom::Geometry, Loom::Args, Loom::Layout,
     Loom::Grid, Array, Numeric, Kernel]
  end

  def self.reserved_methods
    RESERVED_METHODS
  end

  def self.sort_docs_classes!
    order = class_sort_order
    indexed = $docs_classes.each_with_index.map { |k, i| [order.index(k) || 50_000, i, k] }
    $docs_classes.replace(indexed.sort_by { |rank, i, _| [rank, i] }.map { |_, _, k| k })
  end

  def self.find_methods_with_docs klass
    names = klass.methods.select { |m| m.to_s.start_with?("docs_") } - RESERVED_METHODS
    order = klass.docs_method_sort_order
    names.sort { |l, r| sort_method_delegate(l, r, order) }
  end

  def self.sort_method_delegate l, r, method_sort_order
    return -1 if l == :docs_class && r != :docs_class
    return 1 if r == :docs_class && l != :docs_class
    li = method_sort_order.index(l.to_s.sub("docs_", "").to_sym) || method_sort_order.index(l) || 50_000
    ri = method_sort_order.index(r.to_s.sub("docs_", "").to_sym) || method_sort_order.index(r) || 50_000
    c = li <=> ri
    c == 0 ? l.to_s <=> r.to_s : c
  end

  def self.check_class_sort_order
    missing = $docs_classes.reject { |k| class_sort_order.include?(k) }
    if missing.empty?
      log "* INFO: Success. All documented classes have a sort order associated with them.\n"
    else
      missing.each { |k| log "* WARNING: #{k.name} is not included in DocsOrganizer::class_sort_order. Please place it in the order it should appear in the docs.\n" }
    end
    nil
  end

  # A section of a Markdown file turned into outline text.
  def self.get_docsify_content path:, heading_level:, heading_include:, max_depth: 100
    text = ($loom && $loom.ffi_file.read(path)) || ""
    out = []
    inside = false
    in_code = false
    text.split("\n").each do |raw|
      line = raw.rstrip
      fence = line.start_with?("```")
      heading = !in_code && line.start_with?("#")
      level = heading ? line.split(" ").first.to_s.length : 0
      unless inside
        next unless heading && level == heading_level && line.include?(heading_include.to_s)
        inside = true
        out << __docsify_line__(line, false, true)
        next
      end
      break if heading && (level <= heading_level || level >= heading_level + max_depth)
      if fence
        out << (in_code ? "#+end_src" : "#+begin_src #{line[3..-1].to_s.strip}".rstrip)
        in_code = !in_code
        next
      end
      converted = __docsify_line__(line, in_code, heading)
      out << converted unless converted.nil?
    end
    out.join("\n")
  end

  def self.__docsify_line__ line, in_code, heading
    return "  #{line}" if in_code
    line = line.gsub("<br/>", "\n").gsub("!>", "NOTE:\n\n")
    if line.start_with?("<!--")
      return line.sub("<!-- org:", "").sub("-->", "").strip if line.start_with?("<!-- org:")
      return nil
    end
    if heading
      words = line.split(" ")
      stars = "*" * words.first.length
      return "#{stars} #{words[1..-1].join(" ").tr("`", "~").tr("*", "-")}"
    end
    line.tr("`", "~").tr("*", "-")
  end
end

# Topics read from the Markdown pages under docs/: a class's own section, or one method's.
module ApiDocsSource
  # The first-level section named `title`, with its sub-sections (own: only its own text).
  def __api_section__ file, title, own: false
    DocsOrganizer.get_docsify_content path: file, heading_level: 1, heading_include: title, max_depth: own ? 1 : 100
  end

  # The second-level section whose heading names the method.
  def __api_method__ file, method
    DocsOrganizer.get_docsify_content path: file, heading_level: 2, heading_include: method.to_s
  end

  # A second-level section as a topic of its own, its headings one level up (so that search
  # links it, as it links every topic that opens with a first-level heading).
  def __api_topic__ file, title
    __api_method__(file, title).split("\n").map { |l| l.start_with?("**") ? l[1..-1] : l }.join("\n")
  end

  # docs_<name> for each method, read from the file's second-level sections.
  def __api_methods__ file, *names
    names.each do |n|
      define_method(:"docs_#{n}") { __api_method__ file, n }
    end
  end
end

module Docs
  def self.extended klass
    $docs_classes << klass unless $docs_classes.include?(klass)
  end

  def docs_method_sort_order
    []
  end

  def docs
    topics = DocsOrganizer.find_methods_with_docs(self)
    list = "\n* #{name}\n" + (topics + [:docs_classes]).map { |m| "** #{name}.#{m}" }.join("\n") + "\n"
    return list unless self == Kernel
    Docs.__kernel_introduction__ + list +
      "** NOTE: Docs methods can be called without the ~docs_~ prefix as ~doc_~ as well.\n" \
      "** NOTE: Type ~export_docs!~ to write all of the docs to docs/static/docs.html.\n"
  end

  def docs_all
    DocsOrganizer.find_methods_with_docs(self).map { |m| send(m).to_s }.join("\n")
  end

  def docs_classes
    DocsOrganizer.sort_docs_classes!
    "* Documentation\nThe following classes have documentation that you can get to through their ~docs~ method:\n" +
      $docs_classes.map { |k| "** #{k.name}.docs" }.join("\n") + "\n"
  end

  def docs_search words = nil, &block
    return Docs.__search_help__ if words.nil? && block.nil?
    # Whole words, every one of them, in the headings or in the topic's name ("intersect rect"
    # finds intersect_rect?, not "direction").
    terms = words.to_s.split(" ").select { |w| w.length > 3 }.flat_map { |w| Docs.__words__(w) }.uniq
    classes = self == Kernel ? (DocsOrganizer.sort_docs_classes! && $docs_classes) : [self]
    found = []
    classes.each do |klass|
      DocsOrganizer.find_methods_with_docs(klass).each do |m|
        text = Docs.__headings__(klass, m, klass.send(m).to_s)
        keep = if block
                 block.arity == 2 ? block.call(text, { m: m }) : block.call(text)
               else
                 present = {}
                 (Docs.__words__(text) + Docs.__words__(m.to_s)).each { |w| present[w] = true }
                 terms.all? { |w| present[w] }
               end
        found << text if keep
      end
    end
    result = found.empty? ? "* No results found." : found.join("\n")
    $loom.write_file_root "docs/search_results.txt", result if $loom
    result += "\n* INFO: Search results have been written to docs/search_results.txt." unless found.empty?
    "\n#{result}"
  end

  def export_docs! opts = {}
    return Docs.__export_all__ if self == Kernel
    topics = opts[:methods] || DocsOrganizer.find_methods_with_docs(self)
    texts = topics.map do |m|
      log "* INFO: Getting docs for #{m}."
      send(m).to_s.split("\n").map(&:lstrip).join("\n") + "\n"
    end
    file_path = "docs/static/#{name}.txt"
    $loom.write_file_root file_path, texts.join("\n") if $loom
    log "* INFO: Documentation for #{name} has been exported to #{file_path}."
    $loom.console.set_command_silent "$loom.open_docs #{file_path.inspect}" if $loom && $loom.console
    nil
  end

  class << self
    def __kernel_introduction__
      "* Quillmoss Loom Documentation\n" \
      "Start with ~Loom::ReadMe.docs_hello_world~ (a game's folder, ~tick~ and ~args~), then ~Loom::ReadMe.docs_new_project~ (files, tests, recording and the other tools). ~docs_classes~ lists every documented class; each class answers ~docs~ with the list of its topics, and a topic is a method: ~Array.docs_map~, ~Loom::Geometry.docs_intersect_rect?~.\n" \
      "** Reading it in the browser\nType ~$loom.open_docs~ to open all of it as one page (it is written to docs/static/docs.html beside the engine first; ~export_docs!~ writes it again).\n" \
      "** Searching\nType ~docs_search \"words\"~ to find topics whose headings contain every word.\n"
    end

    # The words of a text, lower case: runs of letters and digits (any byte of a character
    # beyond ASCII counts as a letter); "_", "." and everything else separate them.
    def __words__ text
      words = []
      current = ""
      text.to_s.downcase.each_byte do |b|
        if (b >= 97 && b <= 122) || (b >= 48 && b <= 57) || b >= 0x80
          current << b.chr
        elsif !current.empty?
          words << current
          current = ""
        end
      end
      words << current unless current.empty?
      words
    end

    def __search_help__
      "* How To Search The Docs\nSearch by words: every topic whose headings (or name) contain all of the words (longer than three letters), as whole words, is listed:\n\n" \
      "#+begin_src ruby\n  docs_search \"intersect rect\"\n#+end_src\n\n" \
      "Search with a block that answers true for the topics to keep:\n\n" \
      "#+begin_src ruby\n  docs_search { |text| text.include? \"Enumerable\" }\n#+end_src\n"
    end

    # A topic reduced to its heading lines, the first linked to the topic.
    def __headings__ klass, m, text
      text.split("\n").select { |l| l.start_with?("*") }.map do |l|
        l.start_with?("* ") ? "#{l} [[#{klass.name}.#{m}]]" : l
      end.join("\n")
    end

    def __export_all__
      DocsOrganizer.sort_docs_classes!
      text = $docs_classes.map do |k|
        log "* INFO: Retrieving docs for #{k.name}."
        k.docs_all
      end.join("\n")
      # The samples page: small whole games, from docs/samples.md like every other page.
      samples = DocsOrganizer.get_docsify_content path: "docs/samples.md", heading_level: 1, heading_include: "Samples"
      html = __docs_to_html__(text)[:html]
      samples_html = __docs_to_html__(samples)[:html]
      if $loom
        $loom.write_file_root "docs/static/docs.txt", text
        $loom.write_file_root "docs/static/docs.html", html
        $loom.write_file_root "docs/static/samples.txt", samples
        $loom.write_file_root "docs/static/samples.html", samples_html
        $loom.write_file_root "docs/version.txt", Loom.const_defined?(:Loom_VERSION) ? Loom::Loom_VERSION.to_s : $loom.version.to_s
      end
      log "* INFO: All docs have been exported to docs/docs.txt."
      log "* INFO: All docs have been exported to docs/docs.html."
      log "* INFO: The samples have been exported to docs/static/samples.html."
      folder = $loom ? File.join($loom.get_base_dir, "docs/static") : "docs/static"
      log "* INFO: The docs are in #{folder} (beside the engine). Open them with ~$loom.open_docs~, " \
          "or through the development server's /docs.html (http://localhost:#{$loom ? $loom.__dev_server_port__ : 9001}/docs.html " \
          "with ~--set webserver.enabled true~)."
      nil
    end

    def __escape__ text
      text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;").gsub("'", "&#39;")
    end

    def __docs_generate_link_id__ text
      id = text.to_s.strip.downcase
      ["*", "~", "|", "[", "]", "(", ")", ":", " ", ".", ",", "'", "?", "!"].each { |c| id = id.gsub(c, "-") }
      id
    end

    def __heading__ line
      ["***** ", "**** ", "*** ", "** ", "* "].find { |h| line.start_with?(h) }
    end

    def __ordered_item__? line
      [line[1], line[2], line[3]].include?(".")
    end

    # Paragraph lines joined; headings, #+ lines, code lines and list items stay single.
    def __logical_lines__ text
      lines = []
      paragraph = nil
      in_code = false
      in_ordered = false
      text.to_s.split("\n").each do |raw|
        line = raw.rstrip
        if in_code
          lines << line
          in_code = false if line.strip.start_with?("#+end_src")
          next
        end
        if line.strip.start_with?("#+begin_src")
          paragraph = nil
          lines << line.strip
          in_code = true
          next
        end
        if line.strip.empty?
          paragraph = nil
          in_ordered = false
          lines << ""
          next
        end
        in_ordered = true if line.start_with?("1. ")
        single = __heading__(line) || line.start_with?("#+") || line.start_with?("- ") || line.start_with?("1. ") ||
                 (in_ordered && __ordered_item__?(line))
        if single
          lines << line
          # A list item takes the lines that follow it; a heading or a #+ line stays alone.
          item = line.start_with?("- ") || line.start_with?("1. ") || (in_ordered && __ordered_item__?(line))
          paragraph = item ? lines.length - 1 : nil
          next
        end
        if paragraph
          lines[paragraph] = "#{lines[paragraph].rstrip} #{line.strip}"
        else
          lines << line
          paragraph = lines.length - 1
        end
      end
      lines.shift while !lines.empty? && lines.first.empty?
      lines
    end

    def __inline__ line
      text = __escape__(line)
      text = text.gsub(":b:", "<b>").gsub(":/b:", "</b>")
      ticks = text.bytes.count(126)
      if ticks > 0 && ticks.even?
        parts = text.split("~", -1)
        text = parts.each_with_index.map { |p, i| i == 0 ? p : (i.odd? ? "<code>#{p}" : "</code>#{p}") }.join
      end
      if text.include?("[[") && text.include?("]]")
        out = ""
        rest = text
        while (open = rest.index("[[")) && (close = rest.index("]]", open))
          url = rest[(open + 2)...close]
          out << rest[0...open]
          out << (url.end_with?(".gif") ? "<img src=\"#{url}\" />" : "<a href=\"#{url}\">#{url}</a>")
          rest = rest[(close + 2)..-1]
        end
        text = out + rest
      end
      text
    end

    def __docs_to_html__ string, warn_long_lines: true
      parse_log = []
      toc = []
      body = []
      list = nil
      in_code = false
      close_list = lambda do
        body << (list == :ol ? "</ol>" : "</ul>") if list
        list = nil
      end
      __logical_lines__(string).each do |line|
        begin
          if in_code
            if line.strip.start_with?("#+end_src")
              body << "</code></pre>"
              in_code = false
              parse_log << "end code"
            else
              body << __escape__(line.length >= 2 ? line[2..-1] : "")
            end
            next
          end
          if line.strip == "#end_src"
            log "* WARNING: A line exists where the value is ~#end_src~. Did you mean ~#+end_src~?"
            next
          end
          heading = __heading__(line)
          if heading
            close_list.call
            level = heading.strip.length
            title = line[heading.length..-1].to_s
            id = __escape__(__docs_generate_link_id__(title))
            inner = __inline__(title)
            body << "<h#{level} id=\"#{id}\">#{inner} <a class=\"header-link\" style=\"float: right\" href=\"\##{id}\">link</a></h#{level}>"
            toc << "<li class=\"header-#{level}\"><a href=\"\##{id}\">#{inner}</a></li>" if level <= 3
            parse_log << "heading #{level}: #{title}"
          elsif line.strip.start_with?("#+begin_src")
            close_list.call
            language = line.strip.sub("#+begin_src", "").strip
            language = "ruby" if language.empty?
            body << "<pre><code class=\"#{__escape__(language)}\">"
            in_code = true
            parse_log << "begin code #{language}"
          elsif line.strip == "#+begin_quote"
            close_list.call
            body << "<blockquote>"
          elsif line.strip == "#+end_quote"
            body << "</blockquote>"
          elsif line.start_with?("- ")
            unless list == :ul
              close_list.call
              body << "<ul>"
              list = :ul
            end
            body << "<li>#{__inline__(line[2..-1])}</li>"
          elsif line.start_with?("1. ") || (list == :ol && __ordered_item__?(line))
            unless list == :ol
              close_list.call
              body << "<ol>"
              list = :ol
            end
            dot = line.index(".")
            body << "<li>#{__inline__(line[(dot + 1)..-1].to_s.strip)}</li>"
          elsif line.empty?
            close_list.call
          else
            close_list.call
            body << "<p>#{__inline__(line)}</p>"
          end
        rescue Exception => e
          body << line.rstrip
          parse_log << "failed to format #{line.inspect}: #{e}"
        end
      end
      close_list.call
      body << "</code></pre>" if in_code
      script = ($loom && $loom.ffi_file.read("docs/static/highlight.min.js")) || ""
      html = "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Quillmoss Loom Documentation</title>\n" \
             "<script>#{script.gsub("</script", "<\\/script")}</script>\n" \
             "<link rel=\"stylesheet\" href=\"docs.css?ver=#{Time.now.to_i}\">\n" \
             "<script>document.addEventListener('DOMContentLoaded', function () { if (window.hljs) { hljs.highlightAll(); } });</script>\n" \
             "</head>\n<body>\n<div id=\"toc\">\n<h1>Table Of Contents</h1>\n<ul>\n#{toc.join("\n")}\n</ul>\n</div>\n" \
             "<div id=\"content\">\n#{body.join("\n")}\n</div>\n</body>\n</html>\n"
      { original: string, html: html, parse_log: parse_log }
    rescue Exception => e
      $loom.write_file_root "docs/static/parse_log.txt", parse_log.join("\n") if $loom
      raise "* ERROR in Docs::__docs_to_html__. #{e}"
    end
  end
end
