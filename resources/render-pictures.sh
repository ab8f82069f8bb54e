#!/bin/sh
# Renders the PNGs in resources/pictures from the SVG drawings beside them and
# from the pixel maps in resources/pixel-art. The PNGs are committed, so the
# build needs no renderer: run this only after changing a drawing, then look
# at the results and commit them together with the drawing.
#
# Needs rsvg-convert (Debian package librsvg2-bin) and ImageMagick's convert
# (package imagemagick): `scripts/setup-deps.sh pictures` installs both.
#
# Where each mailbox size comes from:
#   16, 20, 22     pixel maps drawn for that size (a scaled drawing blurs there)
#   24             the 22-pixel map with a transparent pixel all round, the way
#                  24-pixel panel icons are usually made
#   32 and up      the SVG drawing
#   32x32-16color  the 32-pixel rendering with every pixel put on the drawing's
#                  own palette (at most 16 entries with transparency) and the
#                  half-covered edge pixels made either opaque or transparent
# The button glyphs come from their SVG drawings, except for the single-size
# play, OK and Cancel glyphs, which have pixel maps of their own.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=$here/pictures
art=$here/pixel-art

# png TYPE:OUTPUT CONVERT-ARGUMENTS... writes one PNG with ImageMagick.
# convert writes time stamps, colour-space notes and its own comments into a
# PNG unless told not to; without them a drawing that did not change renders
# to the same bytes again, and every file shows its colours as they are.
png() {
    target=$1
    shift
    convert "$@" -strip \
        -define png:exclude-chunk=bKGD,cHRM,gAMA,iCCP,pHYs,sRGB,tEXt,zTXt,iTXt,date,time,vpAg \
        "$target"
}

svg_png() { # drawing size output
    rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio "$out/$1.svg" --output "$out/$3.tmp.png"
    png "PNG32:$out/$3.png" "$out/$3.tmp.png"
    rm -f "$out/$3.tmp.png"
}

xpm_png() { # pixel-map output
    png "PNG32:$out/$2.png" "$art/$1.xpm"
}

# Buttons show a disabled state in grey; lighter too, so that the outline
# no longer reads as black.
disabled_png() { # input output
    png "PNG32:$out/$2.png" "$out/$1.png" -modulate 100,0 +level 45%,90%
}

for picture in havemail nomail; do
    for size in 16 20 22; do
        xpm_png "$picture-$size" "$picture-$size"
    done
    png "PNG32:$out/$picture-24.png" "$out/$picture-22.png" -background none -gravity center -extent 24x24
    for size in 32 40 44 48 64 80 88 96 128; do
        svg_png "$picture" "$size" "$picture-$size"
    done
done

# The could-not-check picture: the no-mail box with a warning mark. Its small
# sizes are the no-mail pixel maps with the mark (checkfailed-mark.svg, drawn
# on the same grid) rendered at that size on top; 24 from 22 as above.
mark=$(mktemp --suffix=.png)
for size in 16 20 22; do
    rsvg-convert --width "$size" --height "$size" "$here/pictures/checkfailed-mark.svg" --output "$mark"
    png "PNG32:$out/checkfailed-$size.png" "$out/nomail-$size.png" "$mark" -composite
done
rm -f "$mark"
png "PNG32:$out/checkfailed-24.png" "$out/checkfailed-22.png" -background none -gravity center -extent 24x24
for size in 32 40 44 48 64 80 88 96 128; do
    svg_png checkfailed "$size" "checkfailed-$size"
done

# The mailbox drawings' own colours, plus one step between the outline and
# the side for the anti-aliased curves; transparency is the last entry.
palette=$(mktemp --suffix=.png)
trap 'rm -f "$palette"' EXIT
convert -size 1x1 xc:'#1D2125' xc:'#DCE3EA' xc:'#A9B5C1' xc:'#7F8D9B' xc:'#8A5A2B' \
    xc:'#4A2E12' xc:'#E3141B' xc:'#8C0A0E' xc:'#5B6168' xc:'#3E454C' xc:'#F5C211' xc:none +append "$palette"
for picture in havemail nomail checkfailed; do
    png "PNG8:$out/$picture-32x32-16color.png" "$out/$picture-32.png" \
        -channel A -threshold 50% +channel +dither -remap "$palette" -define png:bit-depth=4
done

# Setup dialog glyphs, each at one size and twice that, named the way Qt
# finds a double-density variant (name.png, name@2x.png): browse and play
# 16 pixels, OK and Cancel 18 pixels.
svg_png browse 16 browse
svg_png browse 32 browse@2x
xpm_png play-16 play
svg_png play 32 play@2x
for glyph in ok cancel; do
    xpm_png "$glyph-18" "$glyph"
    svg_png "$glyph" 36 "$glyph@2x"
done

for glyph in browse play ok cancel; do
    disabled_png "$glyph" "$glyph-disabled"
    disabled_png "$glyph@2x" "$glyph-disabled@2x"
done
