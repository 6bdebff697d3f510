# Field lists (contracts) of the primitives, and help texts that error messages quote.
module Loom
  class Help
    class << self
      def primitive_contract primitive_name
        case primitive_name
        when :label then label_contract
        when :solid, :border then solid_border_contract
        when :sprite then sprite_contract
        else
          "No contract found for primitive #{primitive_name}. The supported primitives are :label, :solid, :border, :sprite."
        end
      end

      def __contract__ title, fields
        "* #{title}\n" + fields.map { |name, default| "- #{name}: #{default}" }.join("\n") + "\n"
      end

      def label_contract
        __contract__ "Label", [[:x, 0], [:y, 0], [:text, "\"\""], [:size_enum, 0], [:alignment_enum, 0], [:r, 0], [:g, 0],
                               [:b, 0], [:a, 255], [:font, "\"font.ttf\""]]
      end

      def solid_border_contract
        __contract__ "Solid and Border", [[:x, 0], [:y, 0], [:w, 0], [:h, 0], [:r, 0], [:g, 0], [:b, 0], [:a, 255],
                                          [:x2, "nil (a solid with x2, y2, x3, y3 is a triangle)"], [:y2, "nil"],
                                          [:x3, "nil"], [:y3, "nil"]]
      end

      def sprite_contract
        __contract__ "Sprite", [[:x, 0], [:y, 0], [:w, 0], [:h, 0], [:path, "nil"], [:angle, 0], [:angle_anchor_x, 0.5],
                                [:angle_anchor_y, 0.5], [:r, 255], [:g, 255], [:b, 255], [:a, 255], [:tile_x, -1],
                                [:tile_y, -1], [:tile_w, -1], [:tile_h, -1], [:source_x, -1], [:source_y, -1],
                                [:source_w, -1], [:source_h, -1], [:flip_horizontally, false], [:flip_vertically, false],
                                [:blendmode_enum, 1], [:x2, "nil"], [:y2, "nil"], [:x3, "nil"], [:y3, "nil"],
                                [:source_x2, "nil"], [:source_y2, "nil"], [:source_x3, "nil"], [:source_y3, "nil"]]
      end

      def line_contract
        __contract__ "Line", [[:x, 0], [:y, 0], [:x2, 0], [:y2, 0], [:r, 0], [:g, 0], [:b, 0], [:a, 255]]
      end

      def code_for_class_attributes_as_hash klass
        names = klass.respond_to?(:attributes) ? Array(klass.attributes) : []
        return "{ }" if names.empty?
        "{ " + names.map { |n| "#{n}: #{n}" }.join(", ") + " }"
      end

      def serialization_implementation_help klass = nil
        "* WARNING: #{klass} respond to :serialize. Skipping serialization.\n"
      end

      def serialization_too_large
        "* WARNING: The serialized state was larger than 20,000 characters.\n" \
        "Saving and loading a state this large is slow. Split it into several serializations written to separate files:\n\n" \
        "#+begin_src ruby\n  $loom.serialize_state \"player.txt\", args.state.player\n" \
        "  $loom.serialize_state \"world.txt\", args.state.world\n\n" \
        "  args.state.player = $loom.deserialize_state \"player.txt\"\n" \
        "  args.state.world = $loom.deserialize_state \"world.txt\"\n#+end_src\n"
      end
    end
  end
end
