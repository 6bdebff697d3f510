# Downloading a single Ruby library file from the public source-hosting service into the game.
# The file is only written: the developer reads it and requires it, it is never run from here.
module Loom
  class Runtime
    module DownloadStbRb
      SOURCE_HOST = "github.com"
      RAW_HOST = "raw.githubusercontent.com"

      USAGE = "* INFO: download_stb_rb usage\n" \
              "Download a single Ruby file from #{SOURCE_HOST} into your game. From the console:\n" \
              "  $loom.download_stb_rb \"https://#{SOURCE_HOST}/USER/REPOSITORY/blob/main/FILE.rb\"\n" \
              "  $loom.download_stb_rb \"USER\", \"REPOSITORY\", \"FILE.rb\"\n" \
              "For other hosts: $loom.download_stb_rb_raw URL, SAVE_PATH\n"

      def download_stb_rb_print_usage
        puts USAGE
      end

      def download_stb_rb *args
        if args.length == 3
          user, repo, file = args.map(&:to_s)
          url = "https://#{RAW_HOST}/#{user}/#{repo}/main/#{file}"
        elsif args.length == 1
          user, repo, file, url = __download_stb_rb_parse_url__ args[0].to_s
        else
          download_stb_rb_print_usage
          return nil
        end
        save_path = "#{user}/#{repo}/#{file}"
        __download_stb_rb_check_save_path__ save_path
        @download_stb_rb_entries ||= {}
        return nil if @download_stb_rb_entries.key?(url)
        puts "* INFO: invoking download_stb_rb"
        puts "** user_name:       #{user}"
        puts "** repo_name:       #{repo}"
        puts "** file_name:       #{file}"
        puts "** raw_content_url: #{url}"
        download_stb_rb_raw url, save_path, { user_name: user, repo_name: repo, file_name: file }
      end
      alias download_lib download_stb_rb

      def download_stb_rb_raw url, save_path, metadata = {}
        __download_stb_rb_check_save_path__ save_path
        @download_stb_rb_entries ||= {}
        entry = metadata.merge(download_url: url, save_path: save_path)
        entry[:request] = http_get url
        @download_stb_rb_entries[url] = entry
        entry.dup
      end
      alias download_lib_raw download_stb_rb_raw

      def tick_download_stb_rb
        return unless @download_stb_rb_entries && !@download_stb_rb_entries.empty?
        return unless Kernel.global_tick_count % 60 == 0
        done = []
        @download_stb_rb_entries.each do |url, entry|
          request = entry[:request]
          if request.nil?
            puts "\n* ERROR: Failed to download #{url}.\nThe request could not be started.\n"
            done << url
            next
          end
          next unless request[:complete]
          if request[:http_response_code] == 200
            write_file entry[:save_path], request[:response_data].to_s
            puts "\n* INFO: File written to #{entry[:save_path]}\nVerify the contents of the file and then add the following to the top of main.rb:\n" \
                 "#+begin_src ruby\n  require \"#{entry[:save_path]}\"\n#+end_src\n"
          else
            puts "\n* ERROR: Failed to download #{url}.\nResponse code: #{request[:http_response_code]}\n"
          end
          show_console if respond_to?(:show_console)
          done << url
        end
        done.each { |url| @download_stb_rb_entries.delete url }
      rescue Exception
        @download_stb_rb_entries = {}
        raise
      end

      # user, repository, file and the raw-content URL of a file's page URL on the service.
      def __download_stb_rb_parse_url__ url
        unless url.include?(SOURCE_HOST) || url.include?(RAW_HOST)
          download_stb_rb_print_usage
          raise "* ERROR: download_stb_rb only downloads from #{SOURCE_HOST}; use download_stb_rb_raw for other hosts."
        end
        unless url.end_with?(".rb")
          download_stb_rb_print_usage
          raise "The url must point to a single file (url must end in .rb)."
        end
        raw = url.gsub("/blob/", "/").sub("//www.#{SOURCE_HOST}/", "//#{RAW_HOST}/").sub("//#{SOURCE_HOST}/", "//#{RAW_HOST}/")
        path = raw.split("//#{RAW_HOST}/", 2)[1].to_s.split("/")
        user, repo = path[0], path[1]
        file = path.last
        [user, repo, file, raw]
      end

      # The file lands in the game folder under user/repository/file, never elsewhere.
      def __download_stb_rb_check_save_path__ save_path
        parts = save_path.to_s.split("/", -1)
        bad = save_path.to_s.empty? || save_path.start_with?("/") || save_path.include?("\\") ||
              parts.any? { |p| p.empty? || p == "." || p == ".." }
        raise "* ERROR: download_stb_rb refuses the save path #{save_path.inspect}: it must stay inside the game folder." if bad
      end
    end
  end
end
