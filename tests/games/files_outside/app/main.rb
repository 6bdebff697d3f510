# Every file method of the runtime, run once from a game folder that is not inside the
# executable's folder. The test prepares sprites/dot.png, a symbolic link "link" to a folder
# outside the game, "escape.txt" linking to a file there, and "__save_data__/trap" linking to
# that folder. Each result goes to report.txt as "name=inspect"; then the game quits.
def attempt
  yield
rescue Exception => e
  "#{e.class}: #{e.message.split("\n").reject(&:empty?).last}"
end

def check args
  r = []
  note = lambda { |name, value| r << "#{name}=#{value.inspect}" }

  note["relative_game_dir", $loom.get_relative_game_dir]
  note["write", $loom.write_file("notes/a.txt", "one")]
  note["append", $loom.append_file("notes/a.txt", "+two")]
  note["read", $loom.read_file("notes/a.txt")]
  File.write "notes/b.txt", "b"
  File.append "notes/b.txt", "c"
  note["file_class", File.read("notes/b.txt")]
  note["list", $loom.list_files("notes").sort]
  note["list_app", $loom.list_files("app")]
  note["list_missing", $loom.list_files("nowhere")]
  note["stat", $loom.stat_file("notes/a.txt")[:file_size]]
  note["delete", attempt { $loom.delete_file("notes/b.txt") }]
  note["list_after_delete", $loom.list_files("notes")]
  note["delete_if_exist_missing", attempt { $loom.delete_file_if_exist("notes/none.txt") }]
  note["delete_if_exist?", attempt { $loom.delete_file_if_exist?("notes/a.txt") }]
  note["delete_folder", attempt { $loom.delete_file("notes") }]
  note["save_data", [$loom.write_save_data("slot", "42"), $loom.read_save_data("slot")]]
  note["load_image", $loom.load_image("sprites/dot.png")]
  note["write_root", [$loom.write_file_root("files_outside_root.txt", "r"), $loom.append_file_root("files_outside_root.txt", "s")]]

  args.state.hp = 7
  args.state.shared = [1]
  args.state.again = args.state.shared
  $loom.serialize_state "state.txt", args.state
  note["deserialize", $loom.deserialize_state("state.txt").hp]
  $loom.save_state
  args.state.hp = 0
  loaded = $loom.load_state
  note["load_state", [loaded.hp, args.state.hp, args.state.shared.equal?(args.state.again)]]

  # Symbolic links inside the game folder lead nowhere outside it.
  note["write_through_link", $loom.write_file("link/x.txt", "x")]
  note["append_to_linked_file", $loom.append_file("escape.txt", "x")]
  note["write_linked_file", $loom.write_file("escape.txt", "x")]
  note["save_through_link", $loom.write_save_data("trap/slot", "x")]
  note["list_through_link", $loom.list_files("link")]
  note["delete_through_link", attempt { $loom.delete_file("link/victim.txt") }]
  note["delete_game_file_through_link", attempt { $loom.ffi_file.delete_game_file("link/victim.txt") }]
  $loom.write_file "report.txt", r.join("\n") + "\n"
end

def tick args
  return unless args.state.tick_count == 0
  check args
  $loom.request_quit
end
