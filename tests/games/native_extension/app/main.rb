# Loads the sample native extension the test put under native/linux-x86_64/, as a game that
# loads it every tick would over half a minute, reports what its natives answer, and quits.
def tick args
  2000.times { args.loom.dlopen "sample_ext" }
  report = [
    "mix=#{FFI::SampleExt.mix(2, 3)}",
    "greet=#{FFI::SampleExt.greet('Loom')}",
    "path=#{args.loom.get_dlopen_path('sample_ext')}",
  ]
  $loom.write_file "report.txt", report.join("\n")
  $loom.append_file "report.txt", "\nappended"
  $loom.request_quit
end
