#!/usr/bin/env python3
"""Writes a content folder for the development web API server (vorn-devserver).

Layout of the folder (the server reads it on every request):

  server.json      {"status": 1, "players": N}: "server-status" and "players-count"
  promo.json       {"bonus": B, "minutesLeft": M}: a promotion that ends M minutes
                   after the file was written; "donation-promo" answers the
                   whole minutes left until then
  news.json        the "news" answer
  accounts.json    the development account, password as salted PBKDF2-SHA256
  launcher/        launcher files; the server computes their MD5 manifest. Among
                   them game.exe, a stand-in for the game that PLAY starts: it
                   prints the command line it was given (the session token cut
                   short) and appends it to game.log beside itself
  sessions.json    the server's sessions, a digest of each token: read by the
                   server at its start, written at each sign-in and sign-out,
                   and kept when this script writes the folder again
  full.json        the "v2/full" answer (and the generation of "v2/version");
                   without it, or with a file "full.preparing", "v2/full" is 503
  patches.json     every patch; the server answers "v2/patches" with those after
                   the asked version
  special.json     the "v2/special" answer
  files/           what the lists point at (relative URLs, under the API base)

The game comes from the game generator: --gamegen names the vorn-gamegen
program, which writes a real data.pak at the full download's version with a
chain of <id>.vpatch patches after it and the special files; this script
splits the pack into parts, lists the patches and special files and computes
every digest (game-manifest.txt records what each version of the pack holds).
A ready-made game can stand in its place: --pak takes a data.pak, --patches a
folder of <id>.vpatch files and --special a folder of special files.
"""

import argparse
import datetime
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys

MARKER = ".vorn-dev-content"
SESSIONS = "sessions.json"
DEV_USER = "player"
DEV_PASSWORD = "player"
PBKDF2_ITERATIONS = 20000


def path_hash(path):
    """The 64-bit path hash of a pack entry, as this server computes it:
    FNV-1a 64 over the UTF-8 bytes of the lower-cased path with "/" separators.
    A pack builder for this server must name entries the same way."""
    value = 0xCBF29CE484222325
    for byte in path.replace("\\", "/").lower().encode("utf-8"):
        value ^= byte
        value = (value * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(4 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def write_json(path, value):
    path.write_text(json.dumps(value, indent=2) + "\n", encoding="utf-8")


def prepare_folder(out):
    """Starts from an empty folder; only a folder made here is ever removed.
    The server's sessions stay, so that a player signed in with remember-me
    is still signed in after the next start of tools/run-dev.sh."""
    sessions = None
    if out.exists():
        if not (out / MARKER).exists() and any(out.iterdir()):
            sys.exit(f"{out} is not empty and was not made by this script; choose another --out")
        if (out / SESSIONS).is_file():
            sessions = (out / SESSIONS).read_bytes()
        shutil.rmtree(out)
    (out / "files").mkdir(parents=True)
    (out / "launcher").mkdir()
    (out / MARKER).write_text("made by tools/make-dev-content.py\n", encoding="utf-8")
    if sessions is not None:
        (out / SESSIONS).write_bytes(sessions)


def write_server_texts(out, players):
    write_json(out / "server.json", {"status": 1, "players": players})
    write_json(out / "promo.json", {"bonus": 25, "minutesLeft": 180})
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)

    def day(offset):
        return (now - datetime.timedelta(days=offset)).strftime("%Y-%m-%dT%H:%M:%SZ")

    write_json(out / "news.json", [
        {"category": 2, "title": "Patch notes: the development build",
         "desc": "Everything in this build comes from the local development server.",
         "date": day(0)},
        {"category": 1, "title": "Maintenance on Thursday",
         "desc": "The servers restart at 06:00 UTC for about an hour.", "date": day(2)},
        {"category": 0, "title": "Welcome to VORN",
         "desc": "Sign in with the development account to try the launcher.", "date": day(5)},
    ])


def write_accounts(out):
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", DEV_PASSWORD.encode("utf-8"), salt,
                                 PBKDF2_ITERATIONS, 32)
    write_json(out / "accounts.json", [{
        "username": DEV_USER, "salt": salt.hex(), "pbkdf2": digest.hex(),
        "iterations": PBKDF2_ITERATIONS, "userId": 7, "status": 16, "faction": 1,
        "points1": 1500, "points2": 300, "ip": "127.0.0.1",
    }])


# The game the launcher starts with PLAY ("start", "-ip", address, "-t",
# token), here a script: it shows what it was given and ends. The token is
# the player's session, so only its start and length are shown.
STAND_IN_GAME = r"""#!/bin/sh
# The stand-in for the VORN game of the development server.
line=""
after_token=no
for argument in "$@"; do
    if [ "$after_token" = yes ]; then
        argument="$(printf '%s' "$argument" | cut -c1-8)... (${#argument} characters)"
    fi
    after_token=no
    [ "$argument" = "-t" ] && after_token=yes
    line="$line $argument"
done
line="game.exe started in $(pwd) with:$line"
echo "$line"
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $line" >>"$(dirname "$0")/game.log"
exit 0
"""


def write_launcher_files(out, extra):
    folder = out / "launcher"
    game = folder / "game.exe"
    game.write_text(STAND_IN_GAME, encoding="utf-8")
    game.chmod(0o755)
    (folder / "LauncherNotes.txt").write_text(
        "VORN development launcher files.\nThis file came down from the development server.\n",
        encoding="utf-8")
    (folder / "vorn-dev.cfg").write_text("server=127.0.0.1\n", encoding="utf-8")
    for name in extra:
        shutil.copyfile(name, folder / pathlib.Path(name).name)


GAME_OPTIONS = {  # option of this script: option of vorn-gamegen
    "game_seed": "--seed", "game_files": "--files", "game_patches": "--patches",
    "game_max_file_kib": "--max-file-kib", "game_special_files": "--special-files",
}


def read_game_manifest(path):
    values = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        key, _, value = line.partition(" ")
        if key in ("generation", "base-version"):
            values[key] = value
    return values


def generate_game(out, args):
    """Runs vorn-gamegen into out/game; the pack, patches and special files
    that it writes are what the lists offer."""
    game = out / "game"
    command = [args.gamegen, "--out", str(game), "--base-version", str(args.version)]
    if args.generation:
        command += ["--generation", args.generation]
    for name, option in GAME_OPTIONS.items():
        if getattr(args, name) is not None:
            command += [option, str(getattr(args, name))]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"the game generator failed: {result.stderr.strip()}")
    manifest = read_game_manifest(game / "manifest.txt")
    if manifest.get("base-version") != str(args.version) or not manifest.get("generation"):
        sys.exit(f"{game / 'manifest.txt'} does not name the version {args.version} and a generation")
    return game, manifest["generation"]


def keep_game_manifest(out, game):
    """The generated pack lives on as the parts, the patches and special files
    as their copies: only the manifest stays, for checks."""
    shutil.move(str(game / "manifest.txt"), str(out / "game-manifest.txt"))
    shutil.rmtree(game)


def split_pak(out, pak, part_size, version, generation):
    parts_dir = out / "files" / "full"
    parts_dir.mkdir(parents=True)
    parts = []
    with open(pak, "rb") as source:
        index = 0
        while True:
            data = source.read(part_size)
            if not data:
                break
            name = f"part-{index:04d}"
            (parts_dir / name).write_bytes(data)
            parts.append({"size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                          "url": f"files/full/{name}"})
            index += 1
    if not parts:
        sys.exit(f"{pak} is empty")
    if generation is None:
        generation = "dev-" + hashlib.sha256(
            " ".join(part["sha256"] for part in parts).encode("ascii")).hexdigest()[:16]
    write_json(out / "full.json", {"version": version, "generation": generation, "parts": parts})
    return generation, len(parts)


def write_patches(out, folder):
    patches = []
    if folder:
        target = out / "files" / "patches"
        target.mkdir(parents=True)
        for path in sorted(pathlib.Path(folder).glob("*.vpatch")):
            if not path.stem.isdigit():
                sys.exit(f"{path}: a patch file is named <id>.vpatch")
            shutil.copyfile(path, target / path.name)
            patches.append({"id": int(path.stem), "bytes": path.stat().st_size,
                            "sha256": sha256_of(path), "url": f"files/patches/{path.name}"})
    write_json(out / "patches.json", patches)
    return len(patches)


def default_special_files(folder):
    (folder / "data" / "config").mkdir(parents=True)
    (folder / "data" / "ui").mkdir(parents=True)
    (folder / "data" / "config" / "servers.txt").write_text("127.0.0.1 5816\n", encoding="utf-8")
    (folder / "data" / "ui" / "motd.txt").write_text(
        "Welcome to the VORN development server.\n", encoding="utf-8")


def write_special_files(out, folder):
    source = pathlib.Path(folder) if folder else out / "special-source"
    if not folder:
        default_special_files(source)
    target = out / "files" / "special"
    target.mkdir(parents=True)
    entries = []
    for path in sorted(p for p in source.rglob("*") if p.is_file()):
        relative = path.relative_to(source).as_posix()
        value = path_hash(relative)
        name = f"{value:016x}"
        shutil.copyfile(path, target / name)
        entries.append({"hash": name, "size": path.stat().st_size, "sha256": sha256_of(path),
                        "url": f"files/special/{name}", "path": relative})
    write_json(out / "special.json", entries)
    return len(entries)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="the content folder to write")
    parser.add_argument("--gamegen", help="the vorn-gamegen program, which generates the game")
    parser.add_argument("--game-seed", type=int, help="seed of the generated game")
    parser.add_argument("--game-files", type=int, help="files in the generated pack")
    parser.add_argument("--game-patches", type=int, help="patches after the full download")
    parser.add_argument("--game-max-file-kib", type=int, help="largest generated file (KiB)")
    parser.add_argument("--game-special-files", type=int, help="generated special files")
    parser.add_argument("--pak", help="a ready-made data.pak to offer as the full download")
    parser.add_argument("--part-mib", type=int, default=8, help="size of a download part (MiB)")
    parser.add_argument("--version", type=int, default=1, help="version of the full download")
    parser.add_argument("--generation", help="generation of the full download (default: the "
                        "generator's, or for --pak taken from the parts' digests)")
    parser.add_argument("--patches", help="with --pak: a folder of <id>.vpatch files")
    parser.add_argument("--special", help="with --pak: a folder of special files, by their pack paths")
    parser.add_argument("--launcher-file", action="append", default=[],
                        help="a further launcher file to offer (repeatable)")
    parser.add_argument("--players", type=int, default=137)
    args = parser.parse_args()
    if args.part_mib <= 0 or args.version < 0:
        parser.error("the part size must be positive and the version 0 or more")
    if bool(args.gamegen) == bool(args.pak):
        parser.error("give either --gamegen (a generated game) or --pak (a ready-made one)")
    if args.gamegen and (args.patches or args.special):
        parser.error("the generated game brings its own patches and special files")
    if args.pak and any(getattr(args, name) is not None for name in GAME_OPTIONS):
        parser.error("the --game-... options shape a generated game: they need --gamegen")
    return args


def main():
    args = parse_arguments()
    out = pathlib.Path(args.out).resolve()
    prepare_folder(out)
    write_server_texts(out, args.players)
    write_accounts(out)
    write_launcher_files(out, args.launcher_file)
    pak, patches_folder, special_folder, generation = args.pak, args.patches, args.special, None
    game = None
    if args.gamegen:
        game, generation = generate_game(out, args)
        pak, patches_folder, special_folder = game / "data.pak", game / "patches", game / "special"
    generation, parts = split_pak(out, pak, args.part_mib << 20, args.version,
                                  generation or args.generation)
    patches = write_patches(out, patches_folder)
    special = write_special_files(out, special_folder)
    if game:
        keep_game_manifest(out, game)
    print(f"content in {out}: version {args.version}, generation {generation}, {parts} parts, "
          f"{patches} patches, {special} special files"
          + (" (generated game)" if game else ""))
    print(f"development account: user name {DEV_USER!r}, password {DEV_PASSWORD!r}")

if __name__ == "__main__":
    main()
