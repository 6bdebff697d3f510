// Placeholder until the module is written.
#include "host/metadata.h"

char *cvar_game_metadata_devid;
char *cvar_game_metadata_devtitle;
char *cvar_game_metadata_gameid;
char *cvar_game_metadata_gametitle;
char *cvar_game_metadata_version;
char *cvar_game_metadata_icon;
char *cvar_game_metadata_readme;
uint8_t cvar_game_metadata_deployment;
uint8_t cvar_game_metadata_compile_ruby;
char *cvar_game_metadata_packageid;
int32_t cvar_game_metadata_vrmode;
uint8_t cvar_game_metadata_hd;
uint8_t cvar_game_metadata_allscreen;
uint8_t cvar_game_metadata_hd_letterbox;
int32_t cvar_game_metadata_hd_max_scale;
int32_t cvar_game_metadata_allscreen_max_scale;
int32_t cvar_game_metadata_sdl2_scale_quality;
uint8_t cvar_game_metadata_highdpi;
char *cvar_game_metadata_orientation;
char *cvar_game_metadata_sprites_directory;
uint8_t cvar_game_metadata_remote_hotload;
char *cvar_game_metadata_ignore_directories;
uint8_t cvar_game_metadata_ignore_directories_recursively;
char *cvar_game_metadata_orientation_android;
char *cvar_game_metadata_orientation_ios;
uint8_t cvar_game_metadata_orientation_both;
char *cvar_game_metadata_orientation_on_startup;
char *cvar_game_metadata_orientation_current;
char *cvar_game_metadata_origin;
int32_t cvar_game_metadata_aspect_size;
int32_t cvar_game_metadata_aspect_mode;
uint8_t cvar_game_metadata_shaders;
bool register_metadata_cvars() { return {}; }
bool load_metadata(const char *path) { return {}; }
int32_t metadata_snap_aspect_size(int32_t aspect_mode, int32_t aspect_size) { return {}; }
