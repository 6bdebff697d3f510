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
      "- Draw fewer primitives: keep what does not change in a render target.\n" \
      "- Avoid creating Hashes and Arrays you throw away every tick.\n" \
      "- Use ~$loom.framerate_diagnostics~ to see where the time goes.\n"
    end

    def docs_ticks_and_frames
      "* Ticks And Frames\nThe game's ~tick~ runs 60 times a second. ~Kernel.tick_count~ counts the ticks of the game; " \
      "~Kernel.global_tick_count~ counts every tick of the engine, including paused ones.\n"
    end

    def docs_sprites
      "* Sprites\nPush a Hash with ~x~, ~y~, ~w~, ~h~ and ~path~ to ~args.outputs.sprites~:\n\n" \
      "#+begin_src ruby\n  args.outputs.sprites << { x: 100, y: 100, w: 64, h: 64, path: \"sprites/player.png\" }\n#+end_src\n"
    end

    def docs_labels
      "* Labels\nPush a Hash with ~x~, ~y~ and ~text~ to ~args.outputs.labels~:\n\n" \
      "#+begin_src ruby\n  args.outputs.labels << { x: 640, y: 360, text: \"Hello World\", alignment_enum: 1 }\n#+end_src\n"
    end

    def docs_sounds
      "* Sounds\nPush a path to ~args.outputs.sounds~ for a one-shot sound, or give ~args.audio~ a key for a sound you control:\n\n" \
      "#+begin_src ruby\n  args.outputs.sounds << \"sounds/blip.wav\"\n  args.audio[:music] = { input: \"sounds/music.ogg\", looping: true }\n#+end_src\n"
    end

    def docs_game_state
      "* Game State\n~args.state~ keeps values between ticks. Set defaults with ~||=~:\n\n" \
      "#+begin_src ruby\n  args.state.player.x ||= 100\n#+end_src\n"
    end

    def docs_accessing_files
      "* Accessing Files\n~$loom.read_file~, ~$loom.write_file~ and ~$loom.append_file~ work on files of the game folder.\n"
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
    "* Kernel\nThe methods every part of a game can call.\n"
  end

  def docs_tick_count
    "* Kernel.tick_count\nThe number of ticks the game has run since it started or was last reset. Paused ticks are not counted.\n"
  end

  def docs_global_tick_count
    "* Kernel.global_tick_count\nThe number of ticks the engine has run, paused ones and resets included.\n"
  end

  def docs_export_docs!
    "* Kernel.export_docs!\nWrites every topic to docs/static/docs.txt and docs/static/docs.html.\n"
  end
end

module NumericDocs
  def docs_method_sort_order
    [:docs_class, :docs_frame_index, :docs_elapsed_time, :docs_elapsed?, :docs_to_sf, :docs_to_si, :docs_new?]
  end

  def docs_class
    "* Numeric\nThe engine adds time and formatting helpers to numbers.\n"
  end

  def docs_frame_index
    "* Numeric#frame_index\nThe index of the animation frame for a start tick:\n\n" \
    "#+begin_src ruby\n  index = start_at.frame_index count: 6, hold_for: 4, repeat: true\n#+end_src\n"
  end

  def docs_elapsed_time
    "* Numeric#elapsed_time\nThe ticks since the number (a tick count).\n"
  end

  def docs_elapsed?
    "* Numeric#elapsed?\nTrue once the given number of ticks has passed since the number (a tick count).\n"
  end

  def docs_to_sf
    "* Numeric#to_sf\nThe number as text with two decimals.\n"
  end

  def docs_to_si
    "* Numeric#to_si\nThe number as an integer with thousands separators.\n"
  end

  def docs_new?
    "* Numeric#new?\nTrue during the tick the number (a tick count) names.\n"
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
