#!/usr/bin/env bash
# Draws the main window's artwork into src/resources/pic (ImageMagick): the background panel and
# the two logos. The PNGs are committed; run this again only to change them.
set -euo pipefail
pic="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/src/resources/pic"
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
book=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# Background, 600 x 320: a dark-blue panel with rounded corners (the window is translucent, so
# the corners must be transparent in the picture itself), a soft glow behind the logo and faint
# sound-wave arcs on both sides.
convert -depth 8 -size 600x320 radial-gradient:'rgb(32,44,104)'-'rgb(9,7,35)' \
    \( -size 600x320 xc:none -fill none -stroke 'rgba(90,140,230,0.22)' -strokewidth 2 \
       -draw "ellipse 560,160 90,100 150,210" -draw "ellipse 610,160 110,140 150,210" \
       -draw "ellipse 660,160 130,180 150,210" \
       -draw "ellipse 40,160 90,100 -30,30" -draw "ellipse -10,160 110,140 -30,30" \
       -draw "ellipse -60,160 130,180 -30,30" \) -composite \
    \( -size 600x48 gradient:'rgba(9,7,35,0)'-'rgba(9,7,35,0.85)' \) -geometry +0+272 -composite \
    \( -size 600x320 xc:black -fill white -draw "roundrectangle 0,0 599,319 15,15" \) \
    -alpha off -compose CopyOpacity -composite -depth 8 "$pic/bg.png"

# Brand logo, 351 x 187: a headset mark over the brand's name.
convert -depth 8 -size 351x187 xc:none \
    \( -size 351x50 xc:none -fill none -stroke white -strokewidth 7 \
       -draw "circle 175.5,50 215.5,50" \) -composite \
    -stroke none -fill 'rgb(24,103,208)' -draw "roundrectangle 126,44 146,84 6,6" \
    -draw "roundrectangle 205,44 225,84 6,6" \
    -fill white -font "$bold" -pointsize 64 -gravity north -annotate +0+92 'VESK' \
    -fill 'rgb(24,103,208)' -draw "rectangle 110,172 241,175" \
    -depth 8 "$pic/logo-vesk-主界面.png"

# Maker's logo, 325 x 86: a blue diamond mark beside the maker's name.
convert -depth 8 -size 325x86 xc:none \
    -fill 'rgb(24,103,208)' -draw "polygon 30,13 60,43 30,73 0,43" \
    -fill white -draw "polygon 30,27 46,43 30,59 14,43" \
    -font "$bold" -pointsize 48 -gravity west -annotate +74+0 'TAVRIN' \
    -depth 8 "$pic/logo-tavrin-主界面.png"
