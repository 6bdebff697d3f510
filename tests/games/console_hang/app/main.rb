# Types a line that never ends into the console and presses Enter for it, as a developer might.
def tick args
  return unless Kernel.tick_count == 3
  $loom.write_file "hanging.txt", "1"
  $loom.console.show
  $loom.console.prompt.current_input_str = "loop { }"
  $loom.console.eval_the_set_command
end
