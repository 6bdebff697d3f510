# Loads the sample native extension (built by CMake into native/linux-x86_64/ beside this game's
# copy in the build folder) and shows what its natives answer.
def tick args
  if Kernel.tick_count == 0
    args.loom.dlopen "sample_ext"
    args.state.mixed = FFI::SampleExt.mix(2, 3)
    args.state.greeting = FFI::SampleExt.greet("Loom")
    $loom.write_file "extension_result.txt", "#{args.state.mixed} #{args.state.greeting}"
  end
  args.outputs.labels << { x: 640, y: 400, text: "FFI::SampleExt.mix(2, 3) = #{args.state.mixed}", anchor_x: 0.5 }
  args.outputs.labels << { x: 640, y: 340, text: args.state.greeting.to_s, anchor_x: 0.5 }
end
