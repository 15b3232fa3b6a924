/*
 * game_settings.h - what the game remembers between runs (the window's
 * scale, the mute, the recordings' folder) and where recordings go.
 *
 * The settings live in one small text file, $XDG_CONFIG_HOME/
 * pipkoro-fast-fly/settings (~/.config when XDG_CONFIG_HOME is unset or
 * not absolute), lines of "name = value":
 *
 *    # Pipkoro Fast Fly
 *    scale = 2            (1..16; 0 or absent: the largest that fits)
 *    mute = no            (yes or no)
 *    record-dir = /home/me/Shots
 *
 * A player may edit it, a crash or a full disk may damage it, anything may
 * stand in its place: reading never fails the game.  Whatever is wrong
 * with the file gives the defaults and one line saying what; writing goes
 * through a temporary file renamed over the old one (write_replacing), so
 * a crash mid-write leaves the old file whole.  Nothing here needs
 * Allegro; the tests drive it directly.
 */
#ifndef GAME_SETTINGS_H
#define GAME_SETTINGS_H

#include <string>

/* The largest scale a window may have (16 x 640 is wider than any screen
 * made), and the most a settings file may hold: more is not one of ours. */
const int max_scale = 16;
const long max_settings_bytes = 4096;

struct game_settings {
   int scale = 0;            /* 0: the largest that fits the desktop */
   bool mute = false;
   std::string record_dir;   /* empty: the desktop's pictures folder */
};

/* The settings file's path from the environment (see above); empty when
 * neither XDG_CONFIG_HOME nor HOME gives a folder. */
std::string settings_path(void);

/* Reads path into *s.  Returns true when the file was read whole and
 * good.  Otherwise *s holds the defaults and *why says in one line what
 * was wrong ("no such file", "line 3: scale '99999' out of range 0..16",
 * "not a text file", "Is a directory", "Permission denied", ...). */
bool read_settings(const std::string &path, game_settings *s, std::string *why);

/* Writes s to path through write_replacing, making its folder when needed.
 * Returns true, or false with *why saying why not. */
bool write_settings(const std::string &path, const game_settings &s, std::string *why);

/* The folder recordings and pictures go to when neither --record-dir nor
 * the settings name one: $XDG_PICTURES_DIR when set and not empty; else
 * the PICTURES entry of $XDG_CONFIG_HOME/user-dirs.dirs (where desktops
 * keep it); else ~/Pictures when it exists; else the home folder; else ".". */
std::string desktop_pictures_folder(void);

/* Makes folder and the folders above it that are missing.  Returns true
 * when it is a folder afterwards. */
bool make_folders(const std::string &folder);

#endif
