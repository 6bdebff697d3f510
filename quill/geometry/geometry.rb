# Loom::Geometry's Ruby half: points, angles, lines, rects, circles, vectors, navigation between
# rects, Bezier curves and the Ruby quad tree. The rect, collision and noise natives are installed
# into the same module at boot, after this file has loaded.
module Math
  def self.pow base, exponent
    base ** exponent
  end
end

module Loom
  module Geometry
    # Quad-tree descent stops here: a zero-size rect fits a child at every depth.
    QUADTREE_MAX_DEPTH = 32

    SQRT_HALF = Math.sqrt(2) / 2

    # The eight unit directions, counter-clockwise from the right.
    CARDINAL_VEC2S = [
      { x: 1, y: 0 }, { x: SQRT_HALF, y: SQRT_HALF }, { x: 0, y: 1 }, { x: -SQRT_HALF, y: SQRT_HALF },
      { x: -1, y: 0 }, { x: -SQRT_HALF, y: -SQRT_HALF }, { x: 0, y: -1 }, { x: SQRT_HALF, y: -SQRT_HALF }
    ]

    INTERSECTS_RECT_DEPRECATED = "intersects_rect? (with an \"s\") has been deprecated.\n" \
                                 "Use intersect_rect? instead (remove the \"s\").\n\n" \
                                 "* NOTE:\n" \
                                 "Ruby's naming convention is to *never* include the \"s\" for\n" \
                                 "interrogative method names (methods that end with a ?). It\n" \
                                 "doesn't sound grammatically correct, but that has been the\n" \
                                 "rule for a long time (and why intersects_rect? has been deprecated).\n\n"

    TO_SQUARE_DEPRECATED = "* WARNING: Numeric#to_square and Geometry::to_square are deprecated and will not be " \
                           "replaced by another function.\n\nAn equivalent to this function would be\n\n" \
                           "#+begin_src\n  def to_square size, x, y, anchor_x = 0.5, anchor_y = nil\n    { x: x,\n" \
                           "      y: y,\n      w: size,\n      h: size,\n      anchor_x: anchor_x,\n" \
                           "      anchor_y: anchor_y || anchor_x }\n  end\n#+end_src\n"

    # An optional attribute: a Hash's key, an object's method when it has one, else nil.
    def self.__rect_value__ rect, key
      return rect[key] if rect.is_a? Hash
      return nil unless rect.respond_to? key
      rect.send key
    end

    # Error texts print a missing value as "nil" where plain interpolation would print nothing.
    def self.__nil_text__ value
      value.nil? ? "nil" : value
    end

    def self.__line_value_text__ line, key
      __nil_text__(__rect_value__(line, key))
    rescue Exception
      "nil"
    end

    def self.__to_degrees__ radians
      radians * 180 / Math::PI
    end

    def self.__to_radians__ degrees
      degrees * Math::PI / 180
    end

    # ---- points, angles and distances ----

    def self.distance point_one, point_two
      Math.sqrt((point_two.x - point_one.x) ** 2 + (point_two.y - point_one.y) ** 2)
    rescue Exception => e
      raise e.class, ":distance failed for point_one: #{point_one} point_two #{point_two}.\n#{e}"
    end

    def self.distance_squared p1, p2
      (p1.x - p2.x) ** 2 + (p1.y - p2.y) ** 2
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::distance_squared for p1 #{p1} and p2 #{p2}.\n#{e}.\n"
    end

    def self.__angle__ start_point, end_point
      __to_degrees__(Math::PI + Math.atan2(start_point.y - end_point.y, start_point.x - end_point.x)) % 360
    end

    def self.angle start_point, end_point
      __angle__ start_point, end_point
    rescue Exception => e
      raise e.class, ":angle failed for start_point: #{start_point} end_point: #{end_point}.\n#{e}"
    end

    def self.angle_to start_point, end_point
      __angle__ start_point, end_point
    rescue Exception => e
      raise e.class, ":angle_to failed for start_point: #{start_point} end_point: #{end_point}.\n#{e}"
    end

    def self.angle_from start_point, end_point
      __angle__ end_point, start_point
    rescue Exception => e
      raise e.class, ":angle_from failed for start_point: #{start_point} end_point: #{end_point}.\n#{e}"
    end

    def self.angle_delta angle_one, angle_two
      ((angle_two % 360) - (angle_one % 360) + 180) % 360 - 180
    end

    def self.angle_within_range? test_angle, target_angle, range
      angle_delta(target_angle, test_angle).abs <= range
    end

    def self.angle_turn_direction angle, target_angle
      d = target_angle % 360 - angle % 360
      if d.abs > 180
        d < 0 ? d += 360 : d -= 360
      end
      d <=> 0
    end

    def self.rotate_point point, angle, around = nil
      radians = __to_radians__ angle
      s = Math.sin radians
      c = Math.cos radians
      cx = around ? around.x : 0
      cy = around ? around.y : 0
      dx = point.x - cx
      dy = point.y - cy
      point.merge(x: dx * c - dy * s + cx, y: dx * s + dy * c + cy)
    end

    def self.point_inside_circle? point, circle_center_point, radius = nil
      selected_radius = radius || circle_center_point.radius
      (point.x - circle_center_point.x) ** 2 + (point.y - circle_center_point.y) ** 2 < selected_radius ** 2
    rescue Exception => e
      raise e.class, ":point_inside_circle? failed for point: #{point} circle_center_point: #{circle_center_point} " \
                     "radius: #{selected_radius}.\n#{e}"
    end

    def self.angle_vec2 angle
      radians = __to_radians__ angle
      { x: Math.cos(radians), y: Math.sin(radians) }
    end

    def self.angle_vec2_r radians
      { x: Math.cos(radians), y: Math.sin(radians) }
    end

    def self.angle_cardinal_vec2 angle
      v = angle_vec2 angle
      best = nil
      best_dot = nil
      CARDINAL_VEC2S.each do |c|
        dot = vec2_dot_product c, v
        next if best_dot && dot <= best_dot
        best = c
        best_dot = dot
      end
      { x: best[:x], y: best[:y] }
    end

    def self.angle_cardinal_vec2_r radians
      angle_cardinal_vec2 __to_degrees__(radians)
    end

    # ---- lines ----

    def self.__line_error_values__ line
      "x: #{__line_value_text__ line, :x}, x2: #{__line_value_text__ line, :x2}, " \
        "y: #{__line_value_text__ line, :y}, y2: #{__line_value_text__ line, :y2}"
    end

    def self.line_angle line
      __to_degrees__ Math.atan2(line.y2 - line.y, line.x2 - line.x)
    rescue Exception => e
      raise e.class, "* ERROR: Geometry.line_angle for line #{__line_error_values__ line}\n#{e}\n"
    end

    # Angles of exactly 0, 180 or ±90 degrees, tested on the coordinates: the angle in degrees
    # comes back a rounding step away from 90 once pi has been through the interpreter's floats.
    def self.line_horizontal? line
      line.y2 - line.y == 0 && !(line.x2 - line.x).to_f.nan?
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::line_horizontal? for line #{line}.\n#{e}\n"
    end

    def self.line_vertical? line
      line.x2 - line.x == 0 && line.y2 - line.y != 0
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::line_vertical? for line #{line}.\n#{e}\n"
    end

    def self.line_slope line, replace_infinity: Float::INFINITY
      zero_length = false
      slope = begin
        replace_infinity = line[:replace_infinity] if replace_infinity.nil? && line.is_a?(Hash)
        if line.x == line.x2 && line.y == line.y2
          zero_length = true
          nil
        elsif line.y == line.y2
          0
        elsif line.x == line.x2
          line.y2 < line.y ? -replace_infinity : replace_infinity
        else
          (line.y2 - line.y).fdiv(line.x2 - line.x).replace_infinity(replace_infinity)
        end
      rescue Exception => e
        raise e.class, "* ERROR: Geometry::line_slope for v1 #{line} replace_infinity: #{replace_infinity}.\n#{e}\n"
      end
      if zero_length
        raise "* ERROR: Geometry::line_slope\n  I was given a line with zero length and can't compute its slope:\n  #{line}\n"
      end
      slope
    end

    def self.line_y_intercept line, replace_infinity: nil
      line.y - line_slope(line, replace_infinity: replace_infinity) * line.x
    rescue Exception => e
      raise "* ERROR: Geometry::line_y_intercept\nThe following exception was thrown for line: #{line}\n#{e}\n\n" \
            "Consider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"
    end

    def self.angle_between_lines line_one, line_two, replace_infinity: nil
      m1 = line_slope line_one, replace_infinity: replace_infinity
      m2 = line_slope line_two, replace_infinity: replace_infinity
      __to_degrees__ Math.atan((m1 - m2) / (1 + m2 * m1))
    end

    def self.line_rise_run line
      dx = line.x2 - line.x
      dy = line.y2 - line.y
      length = Math.sqrt(dx * dx + dy * dy)
      return { x: 0, y: 0 } if length == 0
      { x: dx / length, y: dy / length }
    end

    def self.line_vec2 line
      { x: line.x2 - line.x, y: line.y2 - line.y }
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::line_vec2 for line #{line}.\n#{e}.\n"
    end

    def self.line_length line
      Math.sqrt((line.x2 - line.x) ** 2 + (line.y2 - line.y) ** 2)
    rescue Exception => e
      raise e.class, "* ERROR: Geometry.line_length for line #{__line_error_values__ line}\n#{e}\n"
    end

    def self.line_center_point line
      { x: (line.x + line.x2) / 2, y: (line.y + line.y2) / 2 }
    end

    def self.line_midpoint line
      { x: (line.x + line.x2) * 0.5, y: (line.y + line.y2) * 0.5 }
    end

    def self.line_to_points line
      [{ x: line.x, y: line.y }, { x: line.x2, y: line.y2 }]
    end

    def self.points_to_line point_one, point_two
      { x: point_one.x, y: point_one.y, x2: point_two.x, y2: point_two.y }
    end

    def self.shift_line line, dx, dy
      if line.is_a? Hash
        shifted = line.dup
        shifted[:x] = line.x + dx
        shifted[:y] = line.y + dy
        shifted[:x2] = line.x2 + dx
        shifted[:y2] = line.y2 + dy
        shifted
      elsif line.is_a? Array
        shifted = line.dup
        shifted.x = line.x + dx
        shifted.y = line.y + dy
        shifted.x2 = line.x2 + dx
        shifted.y2 = line.y2 + dy
        shifted
      else
        raise "shift_line for #{line} is not supported."
      end
    end

    def self.line_to_rect line, min_w: 0, min_h: 0
      if min_w < 0 || min_h < 0
        raise "* ERROR: Geometry::line_rect\n  ~min_w~ and ~min_h~ must be greater than min\n  line:  #{line}\n" \
              "  min_w: #{min_w}\n  min_h: #{min_h}\n"
      end
      x = line.x < line.x2 ? line.x : line.x2
      y = line.y < line.y2 ? line.y : line.y2
      w = (line.x2 - line.x).abs
      h = (line.y2 - line.y).abs
      if w < min_w
        w = min_w
        x -= min_w / 2
      end
      if h < min_h
        h = min_h
        y -= min_h / 2
      end
      { x: x, y: y, w: w, h: h }
    end

    def self.ray_test point, line
      x, y, x2, y2 = line.x, line.y, line.x2, line.y2
      x, y, x2, y2 = x2, y2, x, y if x > x2
      r = (x2 - x) * (point.y - y) - (point.x - x) * (y2 - y)
      return :on if r == 0
      slope = (y2 - y).fdiv(x2 - x)
      if r < 0
        slope >= 0 ? :right : :left
      else
        slope >= 0 ? :left : :right
      end
    end

    # The intersection parameter is a true quotient: Integer end points must not floor it.
    def self.__ray_intersect__ line_one, line_two
      x1, y1, x2, y2 = line_one.x, line_one.y, line_one.x2, line_one.y2
      x3, y3, x4, y4 = line_two.x, line_two.y, line_two.x2, line_two.y2
      d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
      return nil if d == 0
      t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)).fdiv(d)
      { x: x1 + t * (x2 - x1), y: y1 + t * (y2 - y1) }
    end

    def self.ray_intersect line_one, line_two
      __ray_intersect__ line_one, line_two
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::ray_intersect for line_one #{line_one}, line_two #{line_two}.\n#{e}\n"
    end

    def self.line_intersect line_one, line_two
      point = __ray_intersect__ line_one, line_two
      return nil unless point
      return nil unless point_on_line?(point, line_one) && point_on_line?(point, line_two)
      point
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::line_intersect for line_one #{line_one}, line_two #{line_two}.\n\n" \
                     "** NOTE:\nAs of Quillmoss version 5.17, Geometry::line_intersect treats lines as line\n" \
                     "segments. If you want to treat lines as rays (infinite lines), use Geometry::ray_intersect.\n#{e}\n"
    end

    def self.point_on_line? point, line, tolerance = 0.1
      start_point = { x: line.x, y: line.y }
      end_point = { x: line.x2, y: line.y2 }
      length = distance start_point, end_point
      (distance(point, start_point) + distance(point, end_point) - length).abs < tolerance
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::point_on_line? for point #{point}, line #{line}, tolerance #{tolerance}.\n#{e}\n"
    end

    def self.line_normal line, point = nil
      start_point = { x: line.x, y: line.y }
      point ||= start_point
      n = vec2_normalize line_vec2(line)
      along = vec2_dot_product n, vec2_subtract(point, start_point)
      vec2_add start_point, vec2_scale(n, along)
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::line_normal for line #{line} and point #{point}.\n#{e}\n"
    end

    # ---- rects ----

    def self.rect_props r
      rect_props_ffi r
    rescue Exception => e
      raise e.class, "* ERROR: Geometry.rect_props for rect: #{__nil_text__ r}.\n#{e}\n"
    end

    def self.rect_center_point rect
      if rect.is_a?(Hash) && (rect[:anchor_x] || rect[:anchor_y])
        return rect_props(rect)[:center]
      end
      { x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 }
    end

    def self.center rect
      if __rect_value__(rect, :w) && __rect_value__(rect, :h)
        rect_center_point rect
      else
        line_center_point rect
      end
    end

    # The rect's left and bottom after its anchors, and its size; nil reads as 0.
    def self.__rect_edges__ rect
      x = __rect_value__(rect, :x) || 0
      y = __rect_value__(rect, :y) || 0
      w = __rect_value__(rect, :w) || 0
      h = __rect_value__(rect, :h) || 0
      anchor_x = __rect_value__(rect, :anchor_x) || 0
      anchor_y = __rect_value__(rect, :anchor_y) || 0
      [x - anchor_x * w, y - anchor_y * h, w, h]
    end

    def self.__inside_rect__ inner_rect, outer_rect, tolerance
      inner_left, inner_bottom, inner_w, inner_h = __rect_edges__ inner_rect
      outer_left, outer_bottom, outer_w, outer_h = __rect_edges__ outer_rect
      inner_left + tolerance >= outer_left - tolerance &&
        inner_left + inner_w - tolerance <= outer_left + outer_w + tolerance &&
        inner_bottom + tolerance >= outer_bottom - tolerance &&
        inner_bottom + inner_h - tolerance <= outer_bottom + outer_h + tolerance
    end

    def self.inside_rect? inner_rect, outer_rect, tolerance = 0.0
      return nil if !inner_rect || !outer_rect
      __inside_rect__ inner_rect, outer_rect, tolerance
    rescue Exception => e
      raise e.class, ":inside_rect? failed for inner_rect: #{inner_rect} outer_rect: #{outer_rect}.\n#{e}"
    end

    # A circle gives its bounding square.
    def self.__shape_to_rect__ shape
      radius = __rect_value__ shape, :radius
      return { x: shape.x - radius, y: shape.y - radius, w: radius * 2, h: radius * 2 } if radius
      return line_to_rect(shape) if __rect_value__(shape, :x2) && __rect_value__(shape, :y2)
      return shape if __rect_value__(shape, :w) && __rect_value__(shape, :h)
      x = __rect_value__ shape, :x
      y = __rect_value__ shape, :y
      return { x: x, y: y, w: 0, h: 0 } if x && y
      raise "* ERROR: Geometry::__shape_to_rect__\n" \
            "  The shape #{shape} does not have enough information to be converted to a rectangle.\n" \
            "  It must have at least one of the following:\n" \
            "  - ~x~, ~y~, ~radius~ (circle)\n  - ~x~, ~y~, ~w~, ~h~ (rectangle)\n" \
            "  - ~x~, ~y~, ~x2~, ~y2~ (line)\n  - ~x~, ~y~ (point)\n"
    end

    def self.intersect_bounding_box? inner_shape, outer_shape, tolerance = 0.0
      return nil if !inner_shape || !outer_shape
      intersect_rect? __shape_to_rect__(inner_shape), __shape_to_rect__(outer_shape), tolerance
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::intersect_bounding_box? for inner_shape #{inner_shape}, " \
                     "inner_shape #{outer_shape}.\n#{e}\n"
    end

    def self.inside_bounding_box? inner_shape, outer_shape, tolerance = 0.0
      return nil if !inner_shape || !outer_shape
      __inside_rect__ __shape_to_rect__(inner_shape), __shape_to_rect__(outer_shape), tolerance
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::inside_bounding_box? for inner_shape #{inner_shape}, " \
                     "outer_shape #{outer_shape}.\n#{e}\n"
    end

    def self.scale_rect_extended rect, percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil
      px = percentage_x || 1.0
      py = percentage_y || 1.0
      ax = anchor_x || 0.0
      ay = anchor_y || 0.0
      new_w = rect.w * px
      new_h = rect.h * py
      new_x = rect.x + (rect.w - new_w) * ax
      new_y = rect.y + (rect.h - new_h) * ay
      if rect.is_a? Array
        [new_x, new_y, new_w, new_h] + (rect[4..-1] || [])
      elsif rect.is_a? Hash
        rect.merge(x: new_x, y: new_y, w: new_w, h: new_h)
      else
        rect.x = new_x
        rect.y = new_y
        rect.w = new_w
        rect.h = new_h
        rect
      end
    rescue Exception => e
      raise e.class, ":scale_rect_extended failed for rect: #{rect} percentage_x: #{percentage_x} " \
                     "percentage_y: #{percentage_y} anchors_x: #{anchor_x} anchor_y: #{anchor_y}.\n#{e}"
    end

    def self.scale_rect rect, percentage, *anchors
      anchors = anchors.flatten
      anchor_x = anchors[0] || 0
      anchor_y = anchors[1] || anchor_x
      scale_rect_extended rect, percentage_x: percentage, percentage_y: percentage,
                                anchor_x: anchor_x, anchor_y: anchor_y
    rescue Exception => e
      raise e.class, ":scale_rect failed for rect: #{rect} percentage: #{percentage} " \
                     "anchors [#{anchor_x} (x), #{anchor_y} (y)].\n#{e}"
    end

    def self.zoom_rect rect: nil, ratio: nil, w_ratio: nil, h_ratio: nil, px: nil, w_px: nil, h_px: nil, **_ignored
      pixels_given = px || w_px || h_px
      ratio_given = ratio || w_ratio || h_ratio
      if (pixels_given && ratio_given) || (!pixels_given && !ratio_given)
        raise "* ERROR: Geometry::zoom_rect failed to resolve parameters.\n" \
              "You must provide EITHER ~ratio:~, ~w_ratio:~, ~h_ratio:~ OR ~px:~, ~w_px:~, ~h_px:~.\n" \
              "- ratio: #{ratio}\n- w_ratio: #{w_ratio}\n- h_ratio: #{h_ratio}\n" \
              "- px: #{px}\n- w_px: #{w_px}\n- h_px: #{h_px}\n"
      end
      begin
        r = rect_props rect
        if ratio_given
          wr = w_ratio || ratio || 1
          hr = h_ratio || ratio || 1
          wr = 0 if wr < 0
          hr = 0 if hr < 0
          w_delta = r[:w] * wr - r[:w]
          h_delta = r[:h] * hr - r[:h]
        else
          w_delta = w_px || px || 0
          h_delta = h_px || px || 0
        end
        new_w = r[:w] + w_delta
        new_h = r[:h] + h_delta
        new_w = 0 if new_w < 0
        new_h = 0 if new_h < 0
        rect_props(x: r[:x] - w_delta / 2, y: r[:y] - h_delta / 2, w: new_w, h: new_h)
      rescue Exception => e
        raise e.class, "* ERROR: Geometry::zoom_rect\n- rect:    #{__nil_text__ rect}\n- ratio:   #{__nil_text__ ratio}\n" \
                       "- w_ratio: #{__nil_text__ w_ratio}\n- h_ratio: #{__nil_text__ h_ratio}\n" \
                       "- px:      #{__nil_text__ px}\n- w_px:    #{__nil_text__ w_px}\n" \
                       "- h_px:    #{__nil_text__ h_px}\n#{e}\n"
      end
    end

    def self.lerp_rect from, to, step, tolerance: 0
      f = rect_props from
      t = rect_props to
      rect_props(x: f[:x].lerp(t[:x], step, tolerance: tolerance),
                 y: f[:y].lerp(t[:y], step, tolerance: tolerance),
                 w: f[:w].lerp(t[:w], step, tolerance: tolerance),
                 h: f[:h].lerp(t[:h], step, tolerance: tolerance))
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::lerp_rect for from: #{from} to: #{to} step: #{step} tolerance: #{tolerance}.\n#{e}\n"
    end

    def self.rect_to_line rect
      { x: rect.x, y: rect.y, x2: rect.x + rect.w - 1, y2: rect.y + rect.h }
    end

    def self.rect_to_lines rect
      r = rect_props rect
      x, y, w, h = r[:x], r[:y], r[:w], r[:h]
      [{ x: x, y: y, x2: x + w, y2: y },
       { x: x + w, y: y, x2: x + w, y2: y + h },
       { x: x + w, y: y + h, x2: x, y2: y + h },
       { x: x, y: y + h, x2: x, y2: y }]
    end

    def self.center_inside_rect rect, other_rect
      copy = rect.shift_rect 0, 0
      copy.x = other_rect.x + (other_rect.w - rect.w).half
      copy.y = other_rect.y + (other_rect.h - rect.h).half
      copy
    rescue Exception => e
      raise e.class, "* ERROR: center_inside_rect for self #{rect} and other_rect #{other_rect}.\n#{e}.\n"
    end

    def self.center_inside_rect_x rect, other_rect
      copy = rect.shift_rect 0, 0
      copy.x = other_rect.x + (other_rect.w - rect.w).half
      copy.y = other_rect.y
      copy
    rescue Exception => e
      raise e.class, "* ERROR: center_inside_rect_x for self #{rect} and other_rect #{other_rect}.\n#{e}.\n"
    end

    def self.center_inside_rect_y rect, other_rect
      copy = rect.shift_rect 0, 0
      copy.x = other_rect.x
      copy.y = other_rect.y + (other_rect.h - rect.h).half
      copy
    rescue Exception => e
      raise e.class, "* ERROR: center_inside_rect_y for self #{rect} and other_rect #{other_rect}.\n#{e}.\n"
    end

    def self.to_square size, x, y, anchor_x = 0.5, anchor_y = nil
      log_once :to_square, TO_SQUARE_DEPRECATED
      anchor_y ||= anchor_x
      [x - size * anchor_x, y - size * anchor_y, size, size]
    rescue Exception => e
      raise e.class, ":to_square failed for size: #{size} x: #{x} y: #{y} anchor_x: #{anchor_x} anchor_y: #{anchor_y}.\n#{e}"
    end

    def self.intersects_rect? *_args
      raise INTERSECTS_RECT_DEPRECATED
    end

    # ---- shapes and circles ----

    def self.rect? shape
      if shape.is_a? Hash
        shape[:w] && shape[:h]
      elsif [:x, :y, :w, :h, :anchor_x].all? { |m| shape.respond_to? m }
        shape.respond_to? :anchor_y
      end
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::rect? for shape #{shape}.\n\nAn object is considered a rectangle if it " \
                     "responds to the following methods:\n- ~x~\n- ~y~\n- ~w~\n- ~h~\n- ~anchor_x~\n- ~anchor_y~\n\n#{e}\n"
    end

    def self.line? shape
      return !shape[:x2].nil? && !shape[:y2].nil? if shape.is_a? Hash
      [:x, :y, :x2, :y2].all? { |m| shape.respond_to? m }
    end

    def self.circle? shape
      return !shape[:radius].nil? if shape.is_a? Hash
      shape.respond_to? :radius
    end

    def self.rect_to_circle rect
      return rect if circle? rect
      raise "Parameter provided returned false for both Geometry::circle? and Geometry::rect?.\n" unless rect? rect
      anchor_x = __rect_value__(rect, :anchor_x) || 0
      anchor_y = __rect_value__(rect, :anchor_y) || 0
      { x: rect.x + rect.w * (0.5 - anchor_x),
        y: rect.y + rect.h * (0.5 - anchor_y),
        radius: (rect.w < rect.h ? rect.w : rect.h) / 2 }
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::rect_to_circle for rect #{rect}.\n#{e}\nMake sure the parameter adheres to " \
                     "one of the following:\n- A Hash[x:, y:, radius:] (or an object that responds to :x, :y, :radius).\n" \
                     "- A Hash[x:, y:, w:, h:, anchor_x: 0, anchor_y: 0] (or an object that responds to :x, :y, :w, :h, " \
                     ":anchor_x, :anchor_y).\n"
    end

    def self.intersect_circle? circle_one, circle_two
      r1 = rect_to_circle(circle_one).radius
      r2 = rect_to_circle(circle_two).radius
      distance_squared(circle_one, circle_two) <= (r1 + r2) ** 2
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::intersect_circle? for circle_one #{circle_one} and circle_two #{circle_two}.\n#{e}\n"
    end

    def self.circle_intersect_line? circle, line
      center = { x: circle.x, y: circle.y }
      radius_squared = circle.radius ** 2
      foot = line_normal line, center
      return false if distance_squared(center, foot) > radius_squared
      return true if inside_bounding_box? foot, line
      distance_squared(center, { x: line.x, y: line.y }) <= radius_squared ||
        distance_squared(center, { x: line.x2, y: line.y2 }) <= radius_squared
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::circle_intersect_line? for circle #{circle} and line #{line}.\n#{e}\n"
    end

    # ---- two-component vectors ----

    def self.vec2_dot_product v1, v2
      v1.x * v2.x + v1.y * v2.y
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::vec2_dot_product for v1 #{v1} v2: #{v2}.\n#{e}\n"
    end

    def self.vec2_angle v
      (__to_degrees__(Math.atan2(v.y, v.x)) + 360) % 360
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::vec2_angle for v #{v}.\n#{e}\n"
    end

    def self.vec2_add v1, v2
      { x: v1.x + v2.x, y: v1.y + v2.y }
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::vec2_add for v1 #{v1} and v2 #{v2}.\n#{e}\n"
    end

    def self.vec2_subtract v1, v2
      { x: v1.x - v2.x, y: v1.y - v2.y }
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::vec2_subtract for v1 #{v1} and v2 #{v2}.\n#{e}\n"
    end

    def self.vec2_scale v, scalar
      { x: v.x * scalar, y: v.y * scalar }
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::vec2_scale for v #{v} and scalar #{scalar}.\n#{e}\n"
    end

    def self.vec2_magnitude v
      (v.x ** 2 + v.y ** 2) ** 0.5
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::vec2_magnitude for v #{v}.\n#{e}.\n"
    end

    def self.vec2_normalize v
      magnitude = (v.x ** 2 + v.y ** 2) ** 0.5
      return nil if magnitude == 0
      { x: v.x / magnitude, y: v.y / magnitude }
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::vec2_normalize for v #{v}.\n#{e}\n"
    end

    def self.vec2_normal v
      { x: -v.y, y: v.x }
    rescue Exception => e
      raise e.class, "* ERROR: Geometry::vec2_normal for v #{v}.\n#{e}\n"
    end

    # ---- curves ----

    def self.cubic_bezier t, a, b, c, d
      s = 1 - t
      s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
    end

    def self.cubic_bezier_scalar a, b, c, d, t
      Math.pow(1 - t, 3) * a + 3 * Math.pow(1 - t, 2) * t * b + 3 * (1 - t) * Math.pow(t, 2) * c + Math.pow(t, 3) * d
    end

    def self.cubic_bezier_vec2 p0, p1, p2, p3, t
      { x: cubic_bezier_scalar(p0.x, p1.x, p2.x, p3.x, t),
        y: cubic_bezier_scalar(p0.y, p1.y, p2.y, p3.y, t) }
    end

    # ---- navigation between rects ----

    def self.__navigation_rect__ item, using
      return item if using.nil?
      return item.send(using) if using.is_a? Symbol
      using.call item
    end

    def self.__navigation_center__ item, using
      rect_normalize(__navigation_rect__(item, using))[:center]
    end

    # The first pair no other pair is better than, by the block's ordering.
    def self.__navigation_first_by__ pairs
      best = nil
      pairs.each { |pair| best = pair if best.nil? || yield(pair[1], best[1]) }
      best
    end

    def self.__navigation_skip__ rect, rects, direction
      rect.nil? || rects.nil? || rects.empty? || (direction || 0) == 0
    end

    def self.rect_navigate_left_right rect:, rects:, left_right: 0, using: nil, wrap: true
      return rect if __navigation_skip__ rect, rects, left_right
      subject = __navigation_center__ rect, using
      items = rects.map { |item| [item, __navigation_center__(item, using)] }
      if left_right > 0
        same_row = items.select { |_, c| c[:y] == subject[:y] && c[:x] > subject[:x] }
        found = same_row.min_by { |_, c| distance c, subject }
        if !found && wrap
          below = items.select { |_, c| c[:y] < subject[:y] }
          if below.empty?
            found = __navigation_first_by__(items) { |a, b| a[:y] > b[:y] || (a[:y] == b[:y] && a[:x] < b[:x]) }
          else
            row_y = below.max_by { |_, c| c[:y] }[1][:y]
            found = below.select { |_, c| c[:y] == row_y }.min_by { |_, c| c[:x] }
          end
        end
      else
        same_row = items.select { |_, c| c[:y] == subject[:y] && c[:x] < subject[:x] }
        found = same_row.min_by { |_, c| distance c, subject }
        if !found && wrap
          above = items.select { |_, c| c[:y] > subject[:y] }
          if above.empty?
            found = __navigation_first_by__(items) { |a, b| a[:y] < b[:y] || (a[:y] == b[:y] && a[:x] > b[:x]) }
          else
            row_y = above.min_by { |_, c| c[:y] }[1][:y]
            found = above.select { |_, c| c[:y] == row_y }.max_by { |_, c| c[:x] }
          end
        end
      end
      found ? found[0] : rect
    end

    def self.rect_navigate_up_down rect:, rects:, up_down: 0, using: nil, wrap: true
      return rect if __navigation_skip__ rect, rects, up_down
      subject = __navigation_center__ rect, using
      items = rects.map { |item| [item, __navigation_center__(item, using)] }
      up = up_down > 0
      better = lambda do |a, b|
        next (up ? a[:y] < b[:y] : a[:y] > b[:y]) if a[:y] != b[:y]
        (a[:x] - subject[:x]).abs < (b[:x] - subject[:x]).abs
      end
      candidates = items.select { |_, c| up ? c[:y] > subject[:y] : c[:y] < subject[:y] }
      found = __navigation_first_by__(candidates) { |a, b| better.call(a, b) }
      found = __navigation_first_by__(items) { |a, b| better.call(a, b) } if !found && wrap
      found ? found[0] : rect
    end

    def self.rect_navigate rect: nil, rects:, left_right: nil, up_down: nil, directional_vector: nil,
                           wrap_x: true, wrap_y: true, using: nil
      directional_vector ||= { x: 0, y: 0 }
      left_right ||= directional_vector.x <=> 0
      up_down ||= directional_vector.y <=> 0
      rect ||= rects && rects.first
      moved = rect_navigate_left_right rect: rect, rects: rects, left_right: left_right, using: using, wrap: wrap_x
      if !wrap_y && rect && moved
        start_y = __navigation_rect__(rect, using).y
        moved_y = __navigation_rect__(moved, using).y
        moved = rect if (left_right == 1 && moved_y > start_y) || (left_right == -1 && moved_y < start_y)
      end
      rect_navigate_up_down rect: moved, rects: rects, up_down: up_down, using: using, wrap: wrap_y
    end

    # ---- the Ruby quad tree ----

    def self.quadtree_bounding_box rects
      return { x: 0, y: 0, w: 0, h: 0 } if !rects || rects.empty?
      first = rects[0]
      min_x = __rect_value__ first, :x
      min_y = __rect_value__ first, :y
      max_x = min_x + __rect_value__(first, :w)
      max_y = min_y + __rect_value__(first, :h)
      rects.each do |r|
        x = __rect_value__ r, :x
        y = __rect_value__ r, :y
        right = x + __rect_value__(r, :w)
        top = y + __rect_value__(r, :h)
        min_x = x if x < min_x
        min_y = y if y < min_y
        max_x = right if right > max_x
        max_y = top if top > max_y
      end
      { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
    end

    def self.__quadtree_node__ x, y, w, h
      { bounding_box: { x: x, y: y, w: w, h: h }, rects: [] }
    end

    def self.quadtree_insert_rect node, rect, depth = 0
      box = node[:bounding_box]
      return nil unless inside_rect? rect, box, 0
      if depth < QUADTREE_MAX_DEPTH
        x = box[:x]
        y = box[:y]
        half_w = box[:w] / 2
        half_h = box[:h] / 2
        node[:top_left] ||= __quadtree_node__ x, y + half_h, half_w, half_h
        node[:top_right] ||= __quadtree_node__ x + half_w, y + half_h, half_w, half_h
        node[:bottom_left] ||= __quadtree_node__ x, y, half_w, half_h
        node[:bottom_right] ||= __quadtree_node__ x + half_w, y, half_w, half_h
        [:top_left, :top_right, :bottom_left, :bottom_right].each do |key|
          child = node[key]
          return quadtree_insert_rect(child, rect, depth + 1) if inside_rect? rect, child[:bounding_box], 0
        end
      end
      node[:rects] << rect
      node
    end

    def self.quadtree_create rects
      root = { bounding_box: quadtree_bounding_box(rects), rects: [] }
      (rects || []).each { |r| quadtree_insert_rect root, r }
      root
    end

    class << self
      alias_method :rect_normalize, :rect_props
      alias_method :rect, :rect_props
      alias_method :angle_vector, :angle_vec2
      alias_method :angle_vector_r, :angle_vec2_r
      alias_method :line_to_vec2, :line_vec2
      alias_method :line_rect, :line_to_rect
      alias_method :vec2_sub, :vec2_subtract
      alias_method :quad_tree_bounding_box, :quadtree_bounding_box
      alias_method :quad_tree_insert_rect, :quadtree_insert_rect
      alias_method :quad_tree_create, :quadtree_create
      alias_method :create_quad_tree, :quadtree_create
      alias_method :create_quadtree, :quadtree_create
    end

    # ---- instance methods: the receiver is the first value ----

    def inside_rect? outer, tolerance = 0.0
      Geometry.inside_rect? self, outer, tolerance
    end

    def scale_rect percentage, *anchors
      Geometry.scale_rect self, percentage, *anchors
    end

    def scale_rect_extended percentage_x: Geometry.__rect_value__(self, :percentage_x),
                            percentage_y: Geometry.__rect_value__(self, :percentage_y),
                            anchor_x: Geometry.__rect_value__(self, :anchor_x),
                            anchor_y: Geometry.__rect_value__(self, :anchor_y)
      Geometry.scale_rect_extended self, percentage_x: percentage_x, percentage_y: percentage_y,
                                         anchor_x: anchor_x, anchor_y: anchor_y
    end

    def angle_to other
      Geometry.angle_to self, other
    end

    def angle_from other
      Geometry.angle_from self, other
    end

    def point_inside_circle? center, radius = nil
      Geometry.point_inside_circle? self, center, radius
    end

    def center_inside_rect other
      Geometry.center_inside_rect self, other
    end

    def center_inside_rect_x other
      Geometry.center_inside_rect_x self, other
    end

    def center_inside_rect_y other
      Geometry.center_inside_rect_y self, other
    end

    def line_to_rect min_w: 0, min_h: 0
      Geometry.line_to_rect self, min_w: min_w, min_h: min_h
    end

    def rect_to_line
      Geometry.rect_to_line self
    end

    def rect_center_point
      Geometry.rect_center_point self
    end

    def anchor_rect anchor_x, anchor_y
      shift_rect(-anchor_x * w, -anchor_y * h)
    end

    def intersects_rect? *_args
      raise INTERSECTS_RECT_DEPRECATED
    end

    def angle_given_point *_args
      raise ":angle_given_point has been deprecated use :angle_from instead."
    end
  end
end
