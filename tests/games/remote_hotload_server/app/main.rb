# The development machine of a remote hotload, with the faults a real server shows: its boot
# file is missing for the first two boot requests (404), its change list fails once (500), and
# the backup copy of the changed file is missing for the first fetch (404). The game watches the
# requests as they arrive and mends each fault after it was served.
class Loom::Api
  alias_method :__get_api_changes__, :get_api_changes

  def get_api_changes args, req
    $changes_asked = ($changes_asked || 0) + 1
    raise "the change list is not ready" if $changes_asked == 1
    __get_api_changes__ args, req
  end
end

BACKUP = "tmp/src_backup/src_backup_app_greeting.rb"

def tick args
  g = Kernel.global_tick_count
  if g == 2
    $loom.ffi_file.delete_game_file "tmp/src_backup/boot.txt"
    $loom.write_file "server_up.txt", "up"
  end
  seen = args.inputs.http_requests.map(&:uri)
  # Mended in the tick after the faulty answer went out.
  if $boot_asked.to_i >= 2 && !$boot_mended
    $boot_mended = true
    $loom.write_file "tmp/src_backup/boot.txt", (Time.now.to_i - 1).to_s
  end
  if $changes_asked.to_i >= 1 && !$changed
    $changed = true
    require "app/greeting.rb"
    $greeting_backup = $loom.read_file(BACKUP)
    $loom.ffi_file.delete_game_file BACKUP
  end
  if $greeting_asked.to_i >= 1 && !$greeting_mended
    $greeting_mended = true
    $loom.write_file BACKUP, $greeting_backup
  end
  $boot_asked = $boot_asked.to_i + seen.count { |u| u.start_with?("/quill/boot") }
  $greeting_asked = $greeting_asked.to_i + seen.count { |u| u.include?("src_backup_app_greeting.rb") }
end
