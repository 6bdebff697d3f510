# HD sprite variants. A sprite "sprites/ship.png" may come with twins drawn for larger screens,
# "sprites/ship@200.png" and so on; the scan finds them and, for every plain sprite, names the
# file to use at each HD texture scale (falling back to a smaller twin, or the sprite itself).
module Loom
  module TextureAtlas
    SCALES = [100, 125, 150, 175, 200, 250, 300, 400]
    FALLBACKS = {
      100 => [100], 125 => [125, 100], 150 => [150, 100], 175 => [175, 150, 100], 200 => [200, 100],
      250 => [250, 125, 100], 300 => [300, 150, 100], 400 => [400, 200, 100]
    }

    # Leaving the game folder or scanning all of it is never meant: such names scan "sprites".
    def self.normalize_directory dir
      dir = dir.to_s.strip
      return "sprites" if dir.empty? || dir == "." || dir == "./" || dir.include?("..")
      dir = dir[1..-1] if dir.start_with?("/")
      dir = dir[0..-2] if dir.end_with?("/")
      dir.empty? ? "sprites" : dir
    end

    def self.integer_text? text
      !text.empty? && text.each_char.all? { |c| c >= "0" && c <= "9" }
    end

    # name, extension, atlas base name and scale of one file name.
    def self.parse_file_name basename
      parts = basename.split(".", -1)
      if parts.length <= 1
        name = basename
        extension = nil
      elsif parts.length == 2 && parts[0].empty?
        name = basename
        extension = nil
      else
        name = parts[0..-2].join(".")
        extension = parts[-1]
      end
      pieces = name.split("@", -1)
      if pieces.length == 2
        scale = integer_text?(pieces[1]) ? pieces[1].to_i : 100
        [name, extension, pieces[0], scale]
      else
        [name, extension, name, 100]
      end
    end

    def self.walk ffi_file, folder, relative_dir, entries
      dir = relative_dir.empty? ? folder : "#{folder}/#{relative_dir}"
      (ffi_file.list(dir) || []).each do |name|
        next if name.end_with?(".svg")
        relative = relative_dir.empty? ? name : "#{relative_dir}/#{name}"
        stat = ffi_file.stat("#{folder}/#{relative}")
        next unless stat
        if stat[:file_type] == :directory
          walk ffi_file, folder, relative, entries unless name.start_with?(".")
          next
        end
        _, extension, atlas_basename, scale = parse_file_name(name)
        entries << { path: relative, dirname: relative_dir, basename: name, atlas_basename: atlas_basename,
                     atlas_scale_enum: scale, extension: extension }
      end
      entries
    end

    def self.get_texture_atlas sprites_directory, ffi_file: nil, cli_arguments: nil
      folder = normalize_directory sprites_directory
      debug = cli_arguments.respond_to?(:key?) && cli_arguments.key?(:debug_texture_atlases)
      if debug
        puts "* DETERMINING TEXTURE ATLASES - Begin: #{Time.now}"
        puts "* DETERMINING TEXTURE ATLASES - Search Directory: #{folder}"
      end
      entries = walk ffi_file, folder, "", []
      groups = {}
      entries.each do |e|
        (groups[[e[:dirname], e[:atlas_basename]]] ||= {})[e[:atlas_scale_enum]] ||= e
      end
      result = {}
      entries.each do |e|
        next unless e[:atlas_scale_enum] == 100
        variants = groups[[e[:dirname], e[:atlas_basename]]]
        # The plain file is the 100 variant of its own row, whichever twin shares its base name.
        variants = variants.merge(100 => e)
        row = {}
        SCALES.each do |scale|
          found = FALLBACKS[scale].map { |s| variants[s] }.compact.first
          row["texture_#{scale}".to_sym] = "#{folder}/#{found[:path]}"
          row["texture_#{scale}_scale_enum".to_sym] = found[:atlas_scale_enum]
        end
        result["#{folder}/#{e[:path]}"] = row
      end
      puts "* DETERMINING TEXTURE ATLASES - End: #{Time.now}" if debug
      result
    end
  end

  class Runtime
    module Draw
      def get_texture_atlas sprites_directory = "sprites"
        Loom::TextureAtlas.get_texture_atlas sprites_directory, ffi_file: @ffi_file, cli_arguments: cli_arguments
      end
    end
  end
end
