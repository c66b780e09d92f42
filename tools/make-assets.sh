#!/usr/bin/env bash
# Draws every picture of the launcher's UI, makes the window icon and copies
# the shipped font, all into the source tree. The outputs are committed, so a
# build needs none of this; run it again after changing a drawing. The same
# ImageMagick gives the same bytes: fixed seeds, no metadata, no time stamps.
#
# Needs ImageMagick 6 (convert) and Debian's fonts-open-sans.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
images="$root/images"
fontdir=/usr/share/fonts/truetype/open-sans
bold="$fontdir/OpenSans-Bold.ttf"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$images/flags" "$root/icons" "$root/fonts"

# Writes a PNG without metadata: the last argument is the output file.
writepng() {
    local out="${*: -1}"
    convert "${@:1:$#-1}" -strip -define png:exclude-chunks=date,time "PNG32:$out"
}

writejpg() {
    local out="${*: -1}"
    convert "${@:1:$#-1}" -strip -interlace none -sampling-factor 2x2 -quality 92 "$out"
}

# A white glyph drawn eight times larger on transparency, then brought to its
# size: width, height, output, then draw primitives in the large coordinates.
glyph() {
    local w=$1 h=$2 out=$3
    shift 3
    writepng -size "$((w * 8))x$((h * 8))" xc:none -fill white -stroke white "$@" \
        -resize "${w}x${h}!" "$out"
}

# Procedural dark art: grey plasma mapped between a dark and a light hue,
# softened and darkened towards the edges. Width, height, seed, dark colour,
# light colour, output.
darkart() {
    local w=$1 h=$2 seed=$3 dark=$4 light=$5 out=$6
    convert -seed "$seed" -size "${w}x${h}" plasma:fractal -colorspace gray -blur 0x4 \
        -auto-level +level-colors "$dark,$light" \
        \( -size "${w}x${h}" "radial-gradient:#ffffff-#303030" \) \
        -compose multiply -composite "$work/art.png"
    writejpg "$work/art.png" "$out"
}

# Backgrounds and pictures. The main background also gets a warm glow behind
# the news and a sparse field of embers.
convert -seed 11 -size 1180x694 plasma:fractal -colorspace gray -blur 0x10 -auto-level \
    +level-colors "#050408,#2e1418" \
    \( -size 900x900 "radial-gradient:#5a2412-#000000" -resize 1180x694! -roll +260+120 \) \
    -compose screen -composite \
    \( -seed 12 -size 1180x694 xc:black +noise Random -channel G -separate +channel \
       -threshold 99.97% -morphology Dilate Disk:1 -blur 0x1 +level-colors "black,#ff8a48" \) \
    -compose screen -composite \
    \( -size 1180x694 "radial-gradient:#ffffff-#181818" \) -compose multiply -composite \
    "$work/bg.png"
writejpg "$work/bg.png" "$images/bg.jpg"
darkart 249 123 21 "#06080e" "#2c4870" "$images/info.jpg"
darkart 249 123 22 "#0e0a06" "#705428" "$images/maintenance.jpg"
darkart 249 123 23 "#0e0606" "#742c22" "$images/patch.jpg"
darkart 318 476 24 "#08060c" "#40284a" "$images/login-bg.jpg"

# The wordmark and the small emblem.
writepng -size 211x89 xc:none -font "$bold" -pointsize 70 -gravity center \
    -fill "#00000090" -annotate +3+3 "VORN" \
    \( -size 211x89 "gradient:#ffe2b0-#c54219" \
       \( -size 211x89 xc:none -font "$bold" -pointsize 70 -gravity center -fill white \
          -annotate +0+0 "VORN" \) -compose copy-opacity -composite \) \
    -compose over -composite "$images/logo.png"
writepng -size 256x256 xc:none -fill "#c54219" -stroke "#ffe2b0" -strokewidth 10 \
    -draw "polygon 128,12 240,128 128,244 16,128" \
    -fill white -stroke none -draw "polygon 78,80 108,80 128,150 148,80 178,80 138,190 118,190" \
    -resize 32x32 "$images/logo-icon.png"

# Faction emblems: one shield each, in the faction's colours.
shield() {
    local fill=$1 rim=$2 out=$3 mark=$4
    writepng -size 256x256 xc:none -fill "$fill" -stroke "$rim" -strokewidth 12 \
        -draw "path 'M 40,30 L 216,30 L 216,120 Q 216,200 128,240 Q 40,200 40,120 Z'" \
        -fill "$rim" -stroke none -draw "$mark" -resize 32x32 "$out"
}
shield "#1f3f8f" "#e2c46b" "$images/aol.png" "polygon 128,62 150,118 206,118 160,150 178,204 128,172 78,204 96,150 50,118 106,118"
shield "#8f1f1f" "#d8d8d8" "$images/uof.png" "polygon 118,56 138,56 138,110 188,110 188,130 138,130 138,206 118,206 118,130 68,130 68,110 118,110"

# Balances: a coin and a gem.
writepng -size 128x128 xc:none -fill "#e8b64a" -stroke "#fff0c0" -strokewidth 8 \
    -draw "circle 64,64 64,8" -fill "#7a5212" -stroke none -font "$bold" -pointsize 72 \
    -gravity center -annotate +0+2 "V" -resize 16x16 "$images/vp.png"
writepng -size 128x120 xc:none -fill "#4ac6e8" -stroke "#d8f6ff" -strokewidth 6 \
    -draw "polygon 32,8 96,8 124,44 64,116 4,44" -stroke "#d8f6ff" -strokewidth 4 \
    -draw "line 4,44 124,44" -draw "line 40,44 64,116" -draw "line 88,44 64,116" \
    -resize 16x15! "$images/dp.png"

# White line glyphs.
glyph 11 11 "$images/close.png" -strokewidth 12 -draw "line 8,8 80,80" -draw "line 80,8 8,80"
glyph 10 11 "$images/minimize.png" -stroke none -draw "rectangle 0,40 79,51"
writepng -size 144x160 xc:none -fill white \
    -draw "translate 72,80 rotate 0 rectangle -12,-64 12,64" \
    -draw "translate 72,80 rotate 45 rectangle -12,-64 12,64" \
    -draw "translate 72,80 rotate 90 rectangle -12,-64 12,64" \
    -draw "translate 72,80 rotate 135 rectangle -12,-64 12,64" \
    -draw "translate 72,80 circle 0,0 0,50" \
    \( -size 144x160 xc:none -fill white -draw "translate 72,80 circle 0,0 0,20" \) \
    -compose dst-out -composite -resize 18x20! "$images/settings.png"
glyph 12 12 "$images/logout.png" -fill none -strokewidth 10 \
    -draw "polyline 52,8 8,8 8,88 52,88" -draw "line 36,48 88,48" \
    -draw "polyline 68,28 88,48 68,68"
glyph 12 12 "$images/link.png" -fill none -strokewidth 10 \
    -draw "polyline 40,16 8,16 8,88 80,88 80,56" -draw "line 44,52 88,8" \
    -draw "polyline 56,8 88,8 88,40"
glyph 14 14 "$images/login.png" -fill none -strokewidth 11 \
    -draw "polyline 60,8 104,8 104,104 60,104" -draw "line 8,56 76,56" \
    -draw "polyline 52,32 76,56 52,80"
glyph 16 16 "$images/globe.png" -fill none -strokewidth 8 \
    -draw "circle 64,64 64,8" -draw "ellipse 64,64 24,56 0,360" \
    -draw "line 8,64 120,64" -draw "line 18,36 110,36" -draw "line 18,92 110,92"

# The chat glyph of the Discord buttons: a speech bubble of our own.
bubble() {
    local w=$1 h=$2 out=$3
    writepng -size 168x128 xc:none -fill white \
        -draw "roundrectangle 4,4 164,100 36,36" -draw "polygon 36,90 72,90 30,126" \
        -fill none -stroke none \
        \( -size 168x128 xc:none -fill white -draw "circle 52,52 52,64" \
           -draw "circle 84,52 84,64" -draw "circle 116,52 116,64" \) \
        -compose dst-out -composite -resize "${w}x${h}!" "$out"
}
bubble 21 16 "$images/discord.png"
bubble 31 24 "$images/login-discord.png"

# Side-bar glyphs.
glyph 14 10 "$images/side-bosses.png" -stroke none \
    -draw "polygon 4,76 4,12 32,40 56,4 80,40 108,12 108,76"
glyph 12 12 "$images/side-donate.png" -stroke none \
    -draw "path 'M 48,88 L 8,44 Q -4,8 28,8 Q 44,8 48,24 Q 52,8 68,8 Q 100,8 88,44 Z'"
glyph 12 14 "$images/side-droplist.png" -stroke none \
    -draw "rectangle 4,8 18,22" -draw "rectangle 30,10 92,20" \
    -draw "rectangle 4,48 18,62" -draw "rectangle 30,50 92,60" \
    -draw "rectangle 4,88 18,102" -draw "rectangle 30,90 92,100"
glyph 12 14 "$images/side-ranking.png" -stroke none \
    -draw "rectangle 4,64 28,108" -draw "rectangle 36,16 60,108" -draw "rectangle 68,44 92,108"

# Flags, from their public geometry, drawn ten times larger and brought down.
flag() {
    local w=$1 h=$2 out=$3
    shift 3
    convert -size "$((w * 10))x$((h * 10))" xc:white "$@" -resize "${w}x${h}!" "$work/flag.png"
    writejpg "$work/flag.png" "$out"
}
flags="$images/flags"
us_stripes=()
for i in 0 2 4 6 8 10 12; do
    us_stripes+=(-draw "rectangle 0,$((i * 110 / 13)) 199,$(((i + 1) * 110 / 13 - 1))")
done
flag 20 11 "$flags/us.jpg" -fill "#b22234" "${us_stripes[@]}" \
    -fill "#3c3b6e" -draw "rectangle 0,0 79,59" \
    -fill white -draw "circle 16,12 16,15" -draw "circle 40,12 40,15" -draw "circle 64,12 64,15" \
    -draw "circle 28,30 28,33" -draw "circle 52,30 52,33" \
    -draw "circle 16,48 16,51" -draw "circle 40,48 40,51" -draw "circle 64,48 64,51"
flag 20 12 "$flags/de.jpg" -fill black -draw "rectangle 0,0 199,39" \
    -fill "#dd0000" -draw "rectangle 0,40 199,79" -fill "#ffce00" -draw "rectangle 0,80 199,119"
flag 20 13 "$flags/es.jpg" -fill "#aa151b" -draw "rectangle 0,0 199,129" \
    -fill "#f1bf00" -draw "rectangle 0,33 199,97" \
    -fill "#ad1519" -draw "roundrectangle 44,48 70,84 6,6"
flag 20 13 "$flags/fr.jpg" -fill "#0055a4" -draw "rectangle 0,0 66,129" \
    -fill "#ef4135" -draw "rectangle 133,0 199,129"
flag 20 10 "$flags/ph.jpg" -fill "#0038a8" -draw "rectangle 0,0 199,49" \
    -fill "#ce1126" -draw "rectangle 0,50 199,99" \
    -fill white -draw "polygon 0,0 87,50 0,99" \
    -fill "#fcd116" -draw "circle 30,50 30,61" -draw "circle 8,12 8,16" \
    -draw "circle 8,88 8,92" -draw "circle 70,50 70,54"
flag 20 13 "$flags/pl.jpg" -fill "#dc143c" -draw "rectangle 0,65 199,129"
flag 20 13 "$flags/pt.jpg" -fill "#da291c" -draw "rectangle 0,0 199,129" \
    -fill "#046a38" -draw "rectangle 0,0 79,129" \
    -fill none -stroke "#ffe900" -strokewidth 6 -draw "circle 80,65 80,92" \
    -stroke none -fill "#da291c" -draw "rectangle 70,52 90,78" \
    -fill white -draw "rectangle 75,57 85,72"
flag 20 13 "$flags/ru.jpg" -fill "#0039a6" -draw "rectangle 0,43 199,86" \
    -fill "#d52b1e" -draw "rectangle 0,87 199,129"
flag 20 13 "$flags/tr.jpg" -fill "#e30a17" -draw "rectangle 0,0 199,129" \
    -fill white -draw "circle 70,65 70,97" -fill "#e30a17" -draw "circle 78,65 78,91" \
    -fill white -draw "polygon 104,65 128,57 114,77 114,53 128,73"

# The window icon: the emblem at twelve sizes in one file.
sizes=(16 20 24 28 30 32 36 40 44 48 56 64)
frames=()
for s in "${sizes[@]}"; do
    writepng -size 512x512 xc:none -fill "#c54219" -stroke "#ffe2b0" -strokewidth 20 \
        -draw "polygon 256,24 488,256 256,488 24,256" \
        -fill white -stroke none -draw "polygon 156,160 216,160 256,300 296,160 356,160 276,380 236,380" \
        -resize "${s}x${s}" "$work/icon-$s.png"
    frames+=("$work/icon-$s.png")
done
convert "${frames[@]}" -strip "$root/icons/app.ico"

# The shipped face, under the name the code loads, with its licence.
cp "$fontdir/OpenSans-Regular.ttf" "$root/fonts/MYRIADPRO-REGULAR.OTF"
cat /usr/share/doc/fonts-open-sans/copyright /usr/share/common-licenses/Apache-2.0 \
    > "$root/fonts/LICENSE-OpenSans.txt"
