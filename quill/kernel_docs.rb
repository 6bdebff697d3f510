# The documentation topics of the engine's classes. Most are sections of the Markdown files
# under docs/, read when asked for; a few are held here.
module Loom
  class ReadMe
  end

  module ReadMeDocs
    def docs_method_sort_order
      [:docs_hello_world, :docs_new_project, :docs_deployment, :docs_deployment_mobile, :docs_deployment_steam,
       :docs_quillmoss_philosophy, :docs_faq, :docs_troubleshooting_performance]
    end

    def __guide__ path, heading_include = ""
      DocsOrganizer.get_docsify_content path: path, heading_level: 1, heading_include: heading_include
    end

    def docs_hello_world;          __guide__ "docs/guides/getting-started.md"; end
    def docs_new_project;          __guide__ "docs/guides/starting-a-new-project.md"; end
    def docs_deployment;           __guide__ "docs/guides/deploying-to-itch.md"; end
    def docs_deployment_mobile;    __guide__ "docs/guides/deploying-to-mobile.md", "Mobile"; end
    def docs_deployment_steam;     __guide__ "docs/guides/deploying-to-mobile.md", "Steam"; end
    def docs_quillmoss_philosophy; __guide__ "docs/misc/philosophy.md"; end
    def docs_faq;                  __guide__ "docs/misc/faq.md"; end

    def docs_troubleshooting_performance
      "* Troubleshooting Performance\n" \
      "The game's ~tick~ has a sixtieth of a second, about 16 milliseconds, for everything it does. When the frame rate drops:\n\n" \
      "- Watch the frame rate with ~args.outputs.watch_fps~, and open the console to see ~$loom.framerate_diagnostics~.\n" \
      "- Draw what rarely changes into a render target once, or keep it in ~args.outputs.static_sprites~, instead of pushing thousands of primitives every tick.\n" \
      "- Use Hashes for primitives rather than Arrays, which are converted on every tick.\n" \
      "- Test one rectangle against many with ~Geometry.find_intersect_rect~ (native code), and keep rectangles that do not move in a quad tree (~Geometry.create_quad_tree~).\n" \
      "- Avoid building Hashes and Arrays that are thrown away every tick inside long loops; ~Array.map~ and ~Array.each~ walk long lists in native code.\n" \
      "- Compare ~Geometry.distance_squared~ with a squared distance instead of taking square roots.\n"
    end

    def docs_ticks_and_frames
      "* Ticks And Frames\n" \
      "The engine calls the game's ~tick~ 60 times a second on a simulation thread of its own, and draws on the main thread. A slow frame does not slow the game down: the simulation catches up by running its late ticks back to back.\n\n" \
      "~Kernel.tick_count~ counts the game's ticks: 0 in the first, and back to 0 after a reset; it does not move while the game is paused after an exception. ~Kernel.global_tick_count~ counts every tick of the engine, paused ones and resets included. Time things in ticks: 60 ticks are one second.\n\n" \
      "#+begin_src ruby\n" \
      "  def tick args\n" \
      "    args.state.started_at ||= Kernel.tick_count\n" \
      "    seconds = args.state.started_at.elapsed_time.idiv(60)\n" \
      "    args.outputs.labels << { x: 20, y: 700, text: \"#\{seconds\} seconds\" }\n" \
      "  end\n" \
      "#+end_src\n"
    end

    def docs_sprites
      "* Sprites\n" \
      "A sprite draws a PNG image of the game into a rectangle. Push a Hash with ~x~, ~y~, ~w~, ~h~ and ~path~ to ~args.outputs.sprites~; ~path: :solid~ draws a rectangle of the sprite's colour instead:\n\n" \
      "#+begin_src ruby\n" \
      "  args.outputs.sprites << { x: 100, y: 100, w: 64, h: 64, path: \"sprites/player.png\" }\n" \
      "  args.outputs.sprites << { x: 200, y: 100, w: 64, h: 64, path: :solid, r: 255, g: 0, b: 0, angle: 30 }\n" \
      "#+end_src\n\n" \
      "Every key of a sprite (angle, flips, tint, parts of the image, triangles) is in ~Loom::Outputs.docs_class~.\n"
    end

    def docs_labels
      "* Labels\n" \
      "A label draws text. Push a Hash with ~x~, ~y~ and ~text~ to ~args.outputs.labels~. By default ~y~ is the top of the text; ~alignment_enum: 1~ centres it on ~x~ and ~vertical_alignment_enum: 1~ on ~y~; ~size_px~ sets its height in pixels:\n\n" \
      "#+begin_src ruby\n" \
      "  args.outputs.labels << { x: 640, y: 360, text: \"Hello World\", alignment_enum: 1, vertical_alignment_enum: 1, size_px: 32 }\n" \
      "#+end_src\n"
    end

    def docs_sounds
      "* Sounds\n" \
      "Push a path to ~args.outputs.sounds~ to play a sound once, or put a Hash under a name of ~args.audio~ for a sound you can loop, change and stop. WAV (8-bit, 16-bit or float samples), Ogg Vorbis and MP3 files play:\n\n" \
      "#+begin_src ruby\n" \
      "  args.outputs.sounds << \"sounds/blip.wav\"\n" \
      "  args.audio[:music] ||= { input: \"sounds/music.ogg\", looping: true, gain: 0.5 }\n" \
      "#+end_src\n\n" \
      "The keys of a sound and the formats in detail are in ~Loom::Args.docs_audio~.\n"
    end

    def docs_game_state
      "* Game State\n" \
      "~args.state~ keeps values between ticks. Set each value's start with ~||=~, which assigns only once, and change it afterwards:\n\n" \
      "#+begin_src ruby\n" \
      "  args.state.player ||= { x: 100, y: 100, w: 32, h: 32 }\n" \
      "  args.state.player.x += 1\n" \
      "  args.state.level.timer ||= 0\n" \
      "#+end_src\n\n" \
      "A name that was never assigned answers ~nil~, and a chain such as ~args.state.level.timer~ can be assigned without setting up ~level~ first. ~$loom.reset~ empties the state; ~$loom.save_state~ and ~$loom.load_state~ write it to ~game_state.txt~ in the game's folder and read it back.\n"
    end

    def docs_accessing_files
      "* Accessing Files\n" \
      "~$loom.read_file~ answers the text of a file of the game's folder (or ~nil~ when it does not exist). ~$loom.write_file~ and ~$loom.append_file~ write into the game's folder, creating folders on the way. Names are relative, with forward slashes, and must stay inside the folder:\n\n" \
      "#+begin_src ruby\n" \
      "  $loom.write_file \"saves/best.txt\", \"42\"\n" \
      "  best = ($loom.read_file(\"saves/best.txt\") || \"0\").to_i\n" \
      "  best # => 42\n" \
      "#+end_src\n\n" \
      "~$loom.write_save_data~ and ~$loom.read_save_data~ keep save data safe from a crash in the middle of a write; ~$loom.list_files~ and ~$loom.delete_file~ list and remove files. Where every file the engine writes goes is in ~Loom::ReadMe.docs_new_project~.\n"
    end
  end

  class ReadMe
    extend Docs
    extend ReadMeDocs
  end
end

module KernelDocs
  def docs_method_sort_order
    [:docs_class, :docs_tick_count, :docs_global_tick_count, :docs_export_docs!]
  end

  def docs_class
    "* Kernel\n" \
    "The methods every part of a game can call: ~tick_count~ and ~global_tick_count~, ~puts~ (to the console and the log), ~log_info~, ~log_warn~ and ~log_error~, ~rand~ and ~srand~ over the engine's seeded generator, and the documentation methods ~docs~, ~docs_search~ and ~export_docs!~.\n"
  end

  def docs_tick_count
    "* Kernel.tick_count\n" \
    "The number of ticks the game has run: 0 in its first tick, back to 0 after a reset. Paused ticks (after an exception) are not counted. ~args.tick_count~ is the same number.\n\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    args.outputs.labels << { x: 20, y: 700, text: \"One second passed\" } if Kernel.tick_count >= 60\n" \
    "  end\n" \
    "#+end_src\n"
  end

  def docs_global_tick_count
    "* Kernel.global_tick_count\n" \
    "The number of ticks the engine has run, paused ones and resets included. Use it for what must keep time while the game is paused or reset, such as the console's animations.\n"
  end

  def docs_export_docs!
    "* Kernel.export_docs!\n" \
    "Writes every topic to ~docs/static/docs.txt~ and ~docs/static/docs.html~ (a page with a table of contents) in the engine's folder, beside the executable. ~$loom.open_docs~ opens the page in the browser (exporting it first when needed), and the development server shows it at ~/docs.html~. A class's own ~export_docs!~, such as ~Array.export_docs!~, writes only that class's topics to ~docs/static/Array.txt~ and leaves the command that opens it on the console's prompt.\n"
  end
end

module NumericDocs
  def docs_method_sort_order
    [:docs_class, :docs_frame_index, :docs_elapsed_time, :docs_elapsed?, :docs_to_sf, :docs_to_si, :docs_new?]
  end

  def docs_class
    "* Numeric\n" \
    "The engine adds helpers to numbers for timing in ticks, animation, easing, angles and display. A number that holds a tick count answers how long ago it was (~elapsed_time~, ~elapsed?~, ~new?~) and which animation frame to show (~frame_index~); ~to_radians~ and ~to_degrees~ convert angles; ~clamp~, ~lerp~ and ~remap~ shape values; ~to_sf~ and ~to_si~ format them.\n\n" \
    "#+begin_src ruby\n" \
    "  90.to_radians # => 1.5707963\n" \
    "  5.clamp(0, 3) # => 3\n" \
    "  0.lerp(10, 0.25) # => 2.5\n" \
    "  5.remap(0, 10, 100, 200) # => 150.0\n" \
    "#+end_src\n"
  end

  def docs_frame_index
    "* Numeric#frame_index\n" \
    "The index of the animation frame to show now, for an animation that started at the tick the number holds: ~count~ frames, each shown for ~hold_for~ ticks, starting over when ~repeat~ is true. It answers ~nil~ before the start, and after the end of an animation that does not repeat.\n\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    index = 0.frame_index count: 6, hold_for: 4, repeat: true\n" \
    "    args.outputs.sprites << { x: 100, y: 100, w: 32, h: 32, path: \"sprites/walk_#\{index\}.png\" }\n" \
    "  end\n" \
    "#+end_src\n\n" \
    "~Numeric.frame_index(start_at:, count:, hold_for:, repeat:, tick_count:)~ asks for another tick:\n\n" \
    "#+begin_src ruby\n" \
    "  Numeric.frame_index(start_at: 0, count: 4, hold_for: 2, repeat: true, tick_count: 9) # => 0\n" \
    "  Numeric.frame_index(start_at: 0, count: 4, hold_for: 2, tick_count: 5) # => 2\n" \
    "  Numeric.frame_index(start_at: 0, count: 4, hold_for: 2, tick_count: 9) # => nil\n" \
    "#+end_src\n"
  end

  def docs_elapsed_time
    "* Numeric#elapsed_time\n" \
    "The ticks since the tick count the number holds: ~args.state.started_at.elapsed_time~ grows by one every tick. Divide by 60 for seconds.\n"
  end

  def docs_elapsed?
    "* Numeric#elapsed?\n" \
    "~start.elapsed?(duration)~: true once more than ~duration~ ticks have passed since the tick count ~start~ holds. A cooldown:\n\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    args.state.fired_at ||= -100\n" \
    "    if args.inputs.keyboard.key_down.space && args.state.fired_at.elapsed?(30)\n" \
    "      args.state.fired_at = Kernel.tick_count\n" \
    "    end\n" \
    "  end\n" \
    "#+end_src\n"
  end

  def docs_to_sf
    "* Numeric#to_sf\n" \
    "The number as text with two decimals; ~decimal_places:~ takes another count and ~include_sign: true~ adds a + to positive numbers.\n\n" \
    "#+begin_src ruby\n" \
    "  3.14159.to_sf # => \"3.14\"\n" \
    "  2.5.to_sf(decimal_places: 1, include_sign: true) # => \"+2.5\"\n" \
    "#+end_src\n"
  end

  def docs_to_si
    "* Numeric#to_si\n" \
    "An Integer as text with its thousands separated by underscores, as Ruby writes them in code.\n\n" \
    "#+begin_src ruby\n" \
    "  1234567.to_si # => \"1_234_567\"\n" \
    "#+end_src\n"
  end

  def docs_new?
    "* Numeric#new?\n" \
    "True during the tick the number (a tick count) names, and only then: ~args.state.spawned_at.new?~ is true in the tick something was spawned.\n"
  end
end

module Kernel
  extend Docs
  extend KernelDocs

  def self.export_docs!
    Docs.__export_all__
  end
end

class Numeric
  extend Docs
  extend NumericDocs
end
