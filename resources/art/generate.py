#!/usr/bin/python3
"""Draws every picture of the editor and writes them as 8-bit RGBA PNG files.

    generate.py OUTPUT_FOLDER    writes all pictures into the folder
    generate.py --list           prints their file names, one a line

The output is the same bytes on every run: nothing random without a fixed seed, no time stamps,
and letters come from the generator's own strokes rather than installed fonts.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import about  # noqa: E402
import controls as c  # noqa: E402
import knobs  # noqa: E402
import panel  # noqa: E402
import pngfile  # noqa: E402
import tuner  # noqa: E402

# File name -> function returning the cairo surface.
PICTURES = {
    "IRName.png": c.ir_name,
    "IRknob.PNG": knobs.ir_knob,
    "L.png": lambda: c.letter_button(21, 19, "L", False),
    "L_clicked.png": lambda: c.letter_button(21, 19, "L", True),
    "R.png": lambda: c.letter_button(21, 21, "R", False),
    "R_clicked.png": lambda: c.letter_button(21, 21, "R", True),
    "about.png": about.about,
    "ampName.png": c.amp_name,
    "ampOpen.png": lambda: c.folder(29, 30, False),
    "ampOpen_clicked.png": lambda: c.folder(29, 30, True),
    "background.png": panel.background,
    "bigToggle.png": c.big_toggle,
    "blackKnob.png": knobs.black_knob,
    "blueKnob.png": knobs.blue_knob,
    "hToggle.png": c.h_toggle,
    "info-2.png": lambda: c.info(False),
    "info.png": lambda: c.info(True),
    "left.png": lambda: c.arrow(12, 21, True, False),
    "leftAmp.png": lambda: c.arrow(16, 28, True, False),
    "leftAmp_clicked.png": lambda: c.arrow(16, 28, True, True),
    "left_clicked.png": lambda: c.arrow(12, 21, True, True),
    "light.png": c.light,
    "needle.png": c.needle,
    "pedalName.png": c.pedal_name,
    "pedalOpen.png": lambda: c.folder(22, 22, False),
    "pedalOpen_clicked.png": lambda: c.folder(22, 22, True),
    "pedal_toggle.png": c.pedal_toggle,
    "reset-2.png": lambda: c.reset(False),
    "reset.png": lambda: c.reset(True),
    "right.png": lambda: c.arrow(13, 21, False, False),
    "rightAmp.png": lambda: c.arrow(16, 28, False, False),
    "rightAmp_clicked.png": lambda: c.arrow(16, 28, False, True),
    "right_clicked.png": lambda: c.arrow(13, 21, False, True),
    "setting.png": c.setting,
    "shop-2.png": lambda: c.shop(False),
    "shop.png": lambda: c.shop(True),
    "tunerFrames.png": tuner.tuner_frames,
    "tuner_toggle.png": c.tuner_toggle,
    "vToggle.png": c.v_toggle,
}


def _write_if_changed(path, data):
    # Unchanged files keep their time stamps, so the build does not recompile what did not change.
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "--list":
        print("\n".join(PICTURES))
        return 0
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, draw in PICTURES.items():
        _write_if_changed(os.path.join(folder, name), pngfile.png_bytes(draw()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
