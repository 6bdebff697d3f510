# XML and JSON documents read into plain Ruby values.
module Loom
  class Runtime
    module DataFormats
      # The tree of an XML text: Hashes with :type, :name, :children, :attributes and :data;
      # nil when the document is not well formed.
      def parse_xml xmlstr, stripcontent = true
        @ffi_misc.parse_xml xmlstr, stripcontent
      end

      def parse_xml_file fname, stripcontent = true
        @ffi_misc.parse_xml_file fname, stripcontent
      end

      # The value of a JSON text (objects become Hashes with String keys); nil when it does not parse.
      def parse_json jsonstr
        @ffi_misc.parse_json jsonstr
      end

      def parse_json_file fname
        @ffi_misc.parse_json_file fname
      end
    end

    include DataFormats
  end
end
