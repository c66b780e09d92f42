#!/usr/bin/env python3
"""Writes a content folder for the development web API server (vorn-devserver).

Layout of the folder (the server reads it on every request):

  server.json      {"status": 1, "players": N}: "server-status" and "players-count"
  promo.json       the "donation-promo" answer
  news.json        the "news" answer
  accounts.json    the development account, password as salted PBKDF2-SHA256
  launcher/        launcher files; the server computes their MD5 manifest
  full.json        the "v2/full" answer (and the generation of "v2/version");
                   without it, or with a file "full.preparing", "v2/full" is 503
  patches.json     every patch; the server answers "v2/patches" with those after
                   the asked version
  special.json     the "v2/special" answer
  files/           what the lists point at (relative URLs, under the API base)

The game pack and its patches come from outside: --pak takes a ready-made
data.pak, --patches a folder of <id>.vpatch files. This is the hook for a pack
builder: it writes those two, this script splits the pack into parts and
computes every digest. Without --pak a placeholder of pseudo-random bytes
stands in for the pack, so that the download can be watched; the launcher will
refuse to install it, since it is no pack.
"""

import argparse
import datetime
import hashlib
import json
import os
import pathlib
import shutil
import sys

MARKER = ".vorn-dev-content"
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
    """Starts from an empty folder; only a folder made here is ever removed."""
    if out.exists():
        if not (out / MARKER).exists() and any(out.iterdir()):
            sys.exit(f"{out} is not empty and was not made by this script; choose another --out")
        shutil.rmtree(out)
    (out / "files").mkdir(parents=True)
    (out / "launcher").mkdir()
    (out / MARKER).write_text("made by tools/make-dev-content.py\n", encoding="utf-8")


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


def write_launcher_files(out, extra):
    folder = out / "launcher"
    (folder / "LauncherNotes.txt").write_text(
        "VORN development launcher files.\nThis file came down from the development server.\n",
        encoding="utf-8")
    (folder / "vorn-dev.cfg").write_text("server=127.0.0.1\n", encoding="utf-8")
    for name in extra:
        shutil.copyfile(name, folder / pathlib.Path(name).name)


def write_placeholder_pak(path, size):
    """Pseudo-random bytes from a fixed seed: the same on every run, so that
    the generation (taken from the digest) stays the same and a launcher
    keeps what it has already downloaded."""
    block = hashlib.sha256(b"vorn placeholder pack").digest() * 32768  # 1 MiB
    with open(path, "wb") as target:
        written = 0
        counter = 0
        while written < size:
            salt = hashlib.sha256(counter.to_bytes(8, "little")).digest()
            piece = bytes(a ^ b for a, b in zip(block[:4096], salt * 128)) + block[4096:]
            piece = piece[:size - written]
            target.write(piece)
            written += len(piece)
            counter += 1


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


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="the content folder to write")
    parser.add_argument("--pak", help="a ready-made data.pak to offer as the full download")
    parser.add_argument("--placeholder-pak-mib", type=int, default=32,
                        help="size of the placeholder pack when there is no --pak (MiB)")
    parser.add_argument("--part-mib", type=int, default=8, help="size of a download part (MiB)")
    parser.add_argument("--version", type=int, default=1, help="version of the full download")
    parser.add_argument("--generation", help="generation of the full download "
                        "(default: taken from the parts' digests)")
    parser.add_argument("--patches", help="a folder of <id>.vpatch files")
    parser.add_argument("--special", help="a folder of special files, by their pack paths")
    parser.add_argument("--launcher-file", action="append", default=[],
                        help="a further launcher file to offer (repeatable)")
    parser.add_argument("--players", type=int, default=137)
    args = parser.parse_args()
    if args.part_mib <= 0 or args.placeholder_pak_mib <= 0 or args.version < 0:
        parser.error("sizes must be positive and the version 0 or more")

    out = pathlib.Path(args.out).resolve()
    prepare_folder(out)
    write_server_texts(out, args.players)
    write_accounts(out)
    write_launcher_files(out, args.launcher_file)
    pak = args.pak
    if not pak:
        pak = out / "placeholder-data.pak"
        write_placeholder_pak(pak, args.placeholder_pak_mib << 20)
    generation, parts = split_pak(out, pak, args.part_mib << 20, args.version, args.generation)
    if not args.pak:
        os.remove(pak)
    patches = write_patches(out, args.patches)
    special = write_special_files(out, args.special)
    print(f"content in {out}: version {args.version}, generation {generation}, {parts} parts, "
          f"{patches} patches, {special} special files"
          + ("" if args.pak else " (placeholder pack)"))
    print(f"development account: user name {DEV_USER!r}, password {DEV_PASSWORD!r}")


if __name__ == "__main__":
    main()
