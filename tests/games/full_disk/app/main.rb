# Runs with its folder on a small disk that a test fills up, and takes the test's requests
# through the development server: a code update of this file, and `$boom = true`, after which
# every tick raises (the game pauses at each exception until it is unpaused).
$version = 1

def tick args
  $loom.write_file("server_up.txt", "up") if Kernel.global_tick_count == 2
  raise "boom on a full disk" if $boom
end
