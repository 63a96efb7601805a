#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the pictures of the bitmap buttons of the Address Book and the
service-port dialogs: for each caption an up (U), down (D) and focused (F)
picture, and a disabled one (X) for the buttons that can be disabled.
Writes buttons/<NAME><STATE>.svg beside this script."""
import os

W, H = 54, 42
FACE = "#ece9e2"
LIGHT = "#ffffff"
SHADE = "#9d9a92"
DARK = "#55534e"
GREY = "#a8a59e"

# Each glyph is drawn in a 22 x 22 box; {c} is the main colour, {a} the
# accent colour, {p} the paper colour (all grey when disabled).
GLYPHS = {
    "FIND": """
      <circle cx="9" cy="9" r="6.2" fill="{p}" stroke="{c}" stroke-width="2"/>
      <path d="M7 6.2a3.4 3.4 0 0 1 4.2 0.6" fill="none" stroke="{a}" stroke-width="1.3"/>
      <path d="M13.6 13.6l6 6" stroke="{c}" stroke-width="3.2" stroke-linecap="round"/>""",
    "NEW": """
      <path d="M4 2h9l5 5v13H4z" fill="{p}" stroke="{c}" stroke-width="1.4" stroke-linejoin="round"/>
      <path d="M13 2v5h5" fill="none" stroke="{c}" stroke-width="1.2"/>
      <path d="M11 10v8M7 14h8" stroke="{a}" stroke-width="2.4" stroke-linecap="round"/>""",
    "DELETE": """
      <rect x="2" y="4" width="18" height="14" fill="{p}" stroke="{c}" stroke-width="1.3"/>
      <path d="M2 8.7h18M2 13.3h18" stroke="{c}" stroke-width="0.9"/>
      <rect x="2.6" y="9.2" width="16.8" height="3.6" fill="{a}" opacity="0.35"/>
      <path d="M6 6.5l10 9M16 6.5l-10 9" stroke="{a}" stroke-width="2.6" stroke-linecap="round"/>""",
    "PRPTY": """
      <rect x="2" y="3" width="18" height="16" rx="1" fill="{p}" stroke="{c}" stroke-width="1.3"/>
      <rect x="2" y="3" width="18" height="4" fill="{c}"/>
      <rect x="4.5" y="9.5" width="3" height="3" fill="none" stroke="{c}" stroke-width="1"/>
      <path d="M5.2 10.9l0.9 0.9 1.6-1.9" fill="none" stroke="{a}" stroke-width="1"/>
      <rect x="4.5" y="14" width="3" height="3" fill="none" stroke="{c}" stroke-width="1"/>
      <path d="M9.5 11h8M9.5 15.5h6" stroke="{c}" stroke-width="1.2"/>""",
    "PRINT": """
      <path d="M6 2h10v6H6z" fill="{p}" stroke="{c}" stroke-width="1.2"/>
      <rect x="2" y="8" width="18" height="8" rx="1.5" fill="{c}"/>
      <circle cx="17" cy="10.8" r="0.9" fill="{a}"/>
      <path d="M6 13h10v7H6z" fill="{p}" stroke="{c}" stroke-width="1.2"/>
      <path d="M8 15.6h6M8 17.8h4.5" stroke="{c}" stroke-width="0.9"/>""",
    "PAGE": """
      <path d="M4 1.5h14v19H4z" fill="{p}" stroke="{c}" stroke-width="1.3"/>
      <rect x="6.8" y="4.3" width="8.4" height="13.4" fill="none" stroke="{a}" stroke-width="1"
            stroke-dasharray="1.6 1.2"/>
      <path d="M8.5 7.5h5M8.5 10h5M8.5 12.5h3.5" stroke="{c}" stroke-width="0.9"/>""",
    "FOOTER": """
      <path d="M4 1.5h14v19H4z" fill="{p}" stroke="{c}" stroke-width="1.3"/>
      <rect x="5.4" y="3" width="11.2" height="2.8" fill="{a}"/>
      <rect x="5.4" y="16.2" width="11.2" height="2.8" fill="{a}"/>
      <path d="M7 8.6h8M7 11h8M7 13.4h5" stroke="{c}" stroke-width="0.9"/>""",
}
CAPTIONS = {"FIND": "Find", "NEW": "New", "DELETE": "Delete", "PRPTY": "Prpty", "PRINT": "Print",
            "PAGE": "Page", "FOOTER": "Footer"}
COLOURS = {"FIND": ("#2f4f8f", "#7fb0ff"), "NEW": ("#44536b", "#2e9b3d"), "DELETE": ("#44536b", "#d02b20"),
           "PRPTY": ("#3c5a86", "#2e9b3d"), "PRINT": ("#4a4a4a", "#3bbf3b"), "PAGE": ("#44536b", "#2f6fd0"),
           "FOOTER": ("#44536b", "#e0a020")}
# The set has no disabled picture for these.
NO_X = {"NEW", "PRPTY", "PAGE", "FOOTER"}


def bevel(down):
    tl, br = (DARK, LIGHT) if down else (LIGHT, DARK)
    inner_tl, inner_br = (SHADE, FACE) if down else (FACE, SHADE)
    return f"""  <rect x="0" y="0" width="{W}" height="{H}" fill="{FACE}"/>
  <path d="M0.5 {H - 0.5}V0.5H{W - 0.5}" fill="none" stroke="{tl}"/>
  <path d="M0.5 {H - 0.5}H{W - 0.5}V0.5" fill="none" stroke="{br}"/>
  <path d="M1.5 {H - 1.5}V1.5H{W - 1.5}" fill="none" stroke="{inner_tl}"/>
  <path d="M1.5 {H - 1.5}H{W - 1.5}V1.5" fill="none" stroke="{inner_br}"/>
"""


def picture(name, state):
    down = state == "D"
    off = 1 if down else 0
    c, a = COLOURS[name]
    p = "#ffffff"
    if state == "X":
        c, a, p = GREY, GREY, FACE
    glyph = GLYPHS[name].format(c=c, a=a, p=p)
    gx, gy = (W - 22) // 2 + off, 3 + off
    text = CAPTIONS[name]
    tx, ty = W / 2 + off, H - 6 + off
    font = 'font-family="DejaVu Sans, Arial, sans-serif" font-size="9.5" text-anchor="middle"'
    if state == "X":
        label = (f'  <text x="{tx + 1}" y="{ty + 1}" {font} fill="{LIGHT}">{text}</text>\n'
                 f'  <text x="{tx}" y="{ty}" {font} fill="{SHADE}">{text}</text>\n')
    else:
        label = f'  <text x="{tx}" y="{ty}" {font} fill="#000000">{text}</text>\n'
    focus = ""
    if state == "F":
        focus = (f'  <rect x="3.5" y="3.5" width="{W - 7}" height="{H - 7}" fill="none" stroke="#000000"'
                 ' stroke-width="1" stroke-dasharray="1 1"/>\n')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">\n'
            + bevel(down)
            + f'  <g transform="translate({gx} {gy})">{glyph}\n  </g>\n'
            + label + focus + "</svg>\n")


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "buttons")
    os.makedirs(out, exist_ok=True)
    for name in GLYPHS:
        for state in "UDFX":
            if state == "X" and name in NO_X:
                continue
            with open(os.path.join(out, f"{name}{state}.svg"), "w") as f:
                f.write(picture(name, state))


if __name__ == "__main__":
    main()
