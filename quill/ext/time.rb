# ISO 8601 text for Time (the interpreter has no strftime).
class Time
  def to_iso8601 include_date: true, include_time: true, separator: nil, date_separator: "-", time_separator: ":",
                 date_time_separator: "T"
    unless include_date || include_time
      raise "* ERROR: include_date: or include_time: must be true\n** Given keyword argments:\n" \
            "- include_date: #{include_date}\n- include_time: #{include_time}\n- separator: #{separator}\n" \
            "- date_separator: #{date_separator}\n- time_separator: #{time_separator}\n" \
            "- date_time_separator: #{date_time_separator}\n"
    end
    if separator
      date_separator = separator
      time_separator = separator
      date_time_separator = separator
    end
    return to_iso8601_date(separator: date_separator) unless include_time
    return to_iso8601_time(separator: time_separator) unless include_date
    to_iso8601_date(separator: date_separator) + date_time_separator + to_iso8601_time(separator: time_separator)
  end

  def to_iso8601_date separator: "-"
    format("%d%s%02d%s%02d", year, separator, month, separator, day)
  end

  def to_iso8601_time separator: ":"
    format("%02d%s%02d%s%02d", hour, separator, min, separator, sec)
  end
end
