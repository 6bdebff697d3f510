// The values of the game_metadata.* cvars: storage that modules read and host/metadata
// registers and fills. Kept apart so that the log, which host/metadata uses, can read them too.
#pragma once
#include <cstdint>

// Declares the settings as plain globals that a module reads directly, with no accessor, lock or
// atomic in between. Text is held through char pointers, the other values as int32_t or uint8_t.
// The types here must match the definitions and the registration that fills them: a definition
// compiled without this header could disagree, and the linker need not notice.
extern char *cvar_game_metadata_devid;
extern char *cvar_game_metadata_devtitle;
extern char *cvar_game_metadata_gameid;
extern char *cvar_game_metadata_gametitle;
extern char *cvar_game_metadata_version;
extern char *cvar_game_metadata_icon;
extern char *cvar_game_metadata_readme;
extern uint8_t cvar_game_metadata_deployment;
extern uint8_t cvar_game_metadata_compile_ruby;
extern char *cvar_game_metadata_packageid;
extern int32_t cvar_game_metadata_vrmode;
extern uint8_t cvar_game_metadata_hd;
extern uint8_t cvar_game_metadata_allscreen;
extern uint8_t cvar_game_metadata_hd_letterbox;
extern int32_t cvar_game_metadata_hd_max_scale;
extern int32_t cvar_game_metadata_allscreen_max_scale;
extern int32_t cvar_game_metadata_sdl2_scale_quality;
extern uint8_t cvar_game_metadata_highdpi;
extern char *cvar_game_metadata_orientation;
extern char *cvar_game_metadata_sprites_directory;
extern uint8_t cvar_game_metadata_remote_hotload;
extern char *cvar_game_metadata_ignore_directories;
extern uint8_t cvar_game_metadata_ignore_directories_recursively;
extern char *cvar_game_metadata_orientation_android;
extern char *cvar_game_metadata_orientation_ios;
extern uint8_t cvar_game_metadata_orientation_both;
extern char *cvar_game_metadata_orientation_on_startup;
extern char *cvar_game_metadata_orientation_current;
extern char *cvar_game_metadata_origin;
// Goes together with the mode below: metadata_snap_aspect_size takes both, because the ladder a
// size is snapped down to depends on the mode.
extern int32_t cvar_game_metadata_aspect_size;
extern int32_t cvar_game_metadata_aspect_mode;
extern uint8_t cvar_game_metadata_shaders;
