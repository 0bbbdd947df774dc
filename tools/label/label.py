#!/usr/bin/python3
"""Labelling step: places eye centres on the fetched face crops with the
teachers (dlib's 68-point shape predictor, OpenCV's cascades), checks the
negatives for faces, and writes small text files into data/labels/.

Run after scripts/fetch-training-data.sh:
    /usr/bin/python3 tools/label/label.py data/fetched data/labels
Its output is committed; the trainer reads only that output and the images.
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PREDICTOR = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat"
CASCADES = "/usr/share/opencv4/haarcascades/"

# The face grid of screenshot-facematch.jpg: 6 rows of 18 crops.
GRID_ROWS = [282.0, 394.5, 507.0, 619.5, 732.0, 844.5]
GRID_X0, GRID_PITCH, CELL_W, CELL_H = 1.5, 106.4, 103, 105

NEGATIVE_CANDIDATES = ["skimage/" + n for n in [
    "brick.png", "chelsea.png", "coffee.png", "coins.png", "grass.png", "gravel.png", "horse.png",
    "hubble_deep_field.jpg", "moon.png", "motorcycle_left.png", "motorcycle_right.png", "rocket.jpg", "retina.jpg",
    "color.png", "page.png", "text.png", "cell.png", "camera.png"]] + ["mate/" + n for n in [
    "Aqua.jpg", "Blinds.jpg", "Dune.jpg", "Elephants.jpg", "FreshFlower.jpg", "Garden.jpg", "GreenMeadow.jpg",
    "LadyBird.jpg", "RainDrops.jpg", "Storm.jpg", "TwoWings.jpg", "Wood.jpg", "YellowFlower.jpg"]] + ["plasma/" + n for n in [
    "BytheWater.jpg", "ColdRipple.jpg", "ColorfulCups.jpg", "DarkestHour.jpg", "EveningGlow.jpg", "FallenLeaf.jpg",
    "Kite.jpg", "OneStandsOut.jpg", "Path.jpg", "summer_1am.jpg", "Honeywave.jpg", "PastelHills.jpg", "Volna.jpg",
    "Shell.jpg"]] + ["ukui/" + n + ".jpg" for n in [
    "2004default", "calla", "city", "desert", "fluent-color", "focal-ubuntukylin", "goldfish",
    "lomiri-default-background", "rhythm", "rollpaper", "string", "warty-final-ubuntu"]] + ["backgrounds/" + n + ".jpg" for n in [
    "Bridge", "Dragonfly", "Grey", "Kleiber", "Picture_0B", "Picture_1A", "Wine", "aitzgorri", "analogpattern", "china",
    "flower", "free", "greentock", "life", "picosdeeuropa", "seeding", "sunset"]] + ["samples/" + n for n in [
    "aero1.jpg", "aero3.jpg", "aloeL.jpg", "apple.jpg", "board.jpg", "building.jpg", "butterfly.jpg", "butterfly.png",
    "cincinnati-bridge.jpg", "citrus-fruits.jpg", "ela_original.jpg", "european-honey-bee.jpg", "fruits.jpg",
    "home.jpg", "home.png", "lake.jpg", "leuvenA.jpg", "orange.jpg", "plant.jpg", "rubberwhale1.png",
    "scenetext04.jpg", "smarties.png", "stuff.jpg", "tree.jpg"]]
# The detector's face-free photos that tune its settings (use 3) and that are held out (use 4); the
# other photos of backgrounds/ are its training negatives (use 2).
TUNING = {"backgrounds/" + n + ".jpg" for n in ["Kleiber", "flower", "picosdeeuropa", "free"]} | {
    "samples/" + n for n in ["citrus-fruits.jpg", "butterfly.png", "plant.jpg", "leuvenA.jpg"]}
HELD = {"backgrounds/" + n + ".jpg" for n in ["Picture_0B", "seeding", "analogpattern"]} | {
    "samples/" + n for n in ["european-honey-bee.jpg", "orange.jpg", "cincinnati-bridge.jpg", "aloeL.jpg"]}
# Rejected on inspection although no teacher fires: a person is in the picture.
HAND_REJECTED = {"skimage/camera.png"}
# Accepted on inspection although an OpenCV cascade fired: leaf and flower
# textures and an abstract painting, no person (dlib finds nothing either).
HAND_ACCEPTED = {"mate/Blinds.jpg", "mate/Elephants.jpg", "mate/Garden.jpg", "mate/RainDrops.jpg",
                 "mate/YellowFlower.jpg", "ukui/goldfish.jpg"} | {"backgrounds/" + n + ".jpg" for n in [
                     "Dragonfly", "Kleiber", "Picture_1A", "aitzgorri", "flower", "life", "picosdeeuropa", "sunset"]} | {
                     "samples/" + n for n in ["aloeL.jpg", "apple.jpg", "european-honey-bee.jpg"]}


def dlib_teacher(items, upsample):
    """items: list of (id, path). Returns id -> (box, eyes) or None."""
    exe = os.path.join(tempfile.gettempdir(), "facelib_dlib_landmarks")
    src = os.path.join(ROOT, "tools/label/dlib_landmarks.cpp")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "dlib-1"]).decode().split()
        subprocess.check_call(["g++", "-O2", "-std=c++17", "-o", exe, src] + flags)
    text = "".join("%s %s\n" % it for it in items)
    out = subprocess.run([exe, PREDICTOR, str(upsample)], input=text.encode(), stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    res = {}
    for line in out.splitlines():
        p = line.split()
        if len(p) == 9:
            v = [float(x) for x in p[1:]]
            res[p[0]] = (v[0:4], v[4:8])
        else:
            res[p[0]] = None
    return res


def grid_boxes():
    boxes = []
    for r, top in enumerate(GRID_ROWS):
        for c in range(18):
            x = int(round(GRID_X0 + GRID_PITCH * c)) + 1
            y = int(round(top)) + 1
            boxes.append((r * 18 + c, x, y, x + CELL_W, y + CELL_H))
    return boxes


def opencv_faces(grey):
    found = 0
    for name in ["haarcascade_frontalface_default.xml", "haarcascade_frontalface_alt2.xml",
                 "haarcascade_profileface.xml"]:
        cc = cv2.CascadeClassifier(CASCADES + name)
        found += len(cc.detectMultiScale(grey, 1.1, 5, minSize=(20, 20)))
    return found


def main():
    fetched, labels = sys.argv[1], sys.argv[2]
    os.makedirs(labels, exist_ok=True)
    tmp = tempfile.mkdtemp()

    # 1. Face grid crops: crop box, eye centres (full-image pixels) from dlib on the 2x crop.
    sheet = cv2.imread(os.path.join(fetched, "human/screenshot-facematch.jpg"))
    items = []
    for (i, x1, y1, x2, y2) in grid_boxes():
        crop = sheet[y1:y2, x1:x2]
        p = os.path.join(tmp, "grid%03d.png" % i)
        cv2.imwrite(p, cv2.resize(crop, None, fx=2, fy=2, interpolation=cv2.INTER_CUBIC))
        items.append(("g%d" % i, p))
    res = dlib_teacher(items, 1)
    with open(os.path.join(labels, "facematch_crops.txt"), "w") as f:
        f.write("# screenshot-facematch.jpg crops: index x1 y1 x2 y2 (crop, exclusive right/bottom) "
                "lx ly rx ry (eye centres, full-image pixels; -1 when the teacher found none)\n")
        for (i, x1, y1, x2, y2) in grid_boxes():
            r = res.get("g%d" % i)
            if r is None:
                eyes = [-1, -1, -1, -1]
            else:
                e = r[1]
                eyes = [x1 + e[0] / 2, y1 + e[1] / 2, x1 + e[2] / 2, y1 + e[3] / 2]
            f.write("%d %d %d %d %d %.2f %.2f %.2f %.2f\n" % (i, x1, y1, x2, y2, *eyes))

    # 2. LFW crops (the first 100 of lfw_subset.npy are faces): eyes in 25 x 25 pixels.
    lfw = np.load(os.path.join(fetched, "skimage/lfw_subset.npy"))
    items = []
    for i in range(100):
        im = (lfw[i] * 255).round().astype(np.uint8)
        big = cv2.copyMakeBorder(cv2.resize(im, (100, 100), interpolation=cv2.INTER_CUBIC), 30, 30, 30, 30,
                                 cv2.BORDER_REPLICATE)
        p = os.path.join(tmp, "lfw%03d.png" % i)
        cv2.imwrite(p, big)
        items.append(("l%d" % i, p))
    res = dlib_teacher(items, 1)
    with open(os.path.join(labels, "lfw_eyes.txt"), "w") as f:
        f.write("# lfw_subset.npy faces 0..99: index lx ly rx ry in 25 x 25 pixels (-1: teacher found none)\n")
        for i in range(100):
            r = res.get("l%d" % i)
            if r is None:
                f.write("%d -1 -1 -1 -1\n" % i)
            else:
                e = [(v - 30) / 4.0 for v in r[1]]
                f.write("%d %.2f %.2f %.2f %.2f\n" % (i, *e))

    # 3. Negatives: every candidate photo checked by both teachers at several scales.
    items = []
    for name in NEGATIVE_CANDIDATES:
        p = os.path.join(fetched, name)
        if os.path.exists(p):
            items.append((name, p))
    res = dlib_teacher(items, 1)
    with open(os.path.join(labels, "negatives.txt"), "w") as f:
        f.write("# face-free photos: file opencv_detections dlib_detection use(1)/reject(0). Checked by hand:\n"
                "# camera.png rejected (the cameraman); coins.png, cell.png rejected as a teacher fired; the\n"
                "# OpenCV hits on Blinds, Elephants, Garden, RainDrops, YellowFlower are textures, the one on\n"
                "# goldfish a fish: accepted. use 2: background negatives of the detector only (the brow\n"
                "# cascade keeps the photos it was trained on); the OpenCV hits on the backgrounds/ photos are\n"
                "# bark, leaves, petals and rock, on samples/ a wallpaper's pattern, an apple's skin and petals:\n"
                "# accepted. use 3: the detector's tuning photos, 4: held out\n")
        for name, p in items:
            im = cv2.imread(p)
            grey = cv2.cvtColor(im, cv2.COLOR_BGR2GRAY) if im.ndim == 3 else im
            n = opencv_faces(grey)
            d = 0 if res.get(name) is None else 1
            use = (n == 0 or name in HAND_ACCEPTED) and d == 0 and name not in HAND_REJECTED
            kind = 3 if name in TUNING else 4 if name in HELD else 2 if name.startswith(("ukui/", "backgrounds/", "samples/")) else 1
            f.write("%s %d %d %d\n" % (name, n, d, kind if use else 0))

    # 4. Evaluation photos (never trained on): teacher proposals, checked by hand afterwards.
    items = [("astronaut", os.path.join(fetched, "skimage/astronaut.png")),
             ("faceid", os.path.join(fetched, "human/screenshot-faceid.jpg")),
             ("facedetect", os.path.join(fetched, "human/screenshot-facedetect.jpg"))]
    res = dlib_teacher(items, 1)
    with open(os.path.join(labels, "eval_proposals.txt"), "w") as f:
        for k, v in res.items():
            f.write("%s %s\n" % (k, "none" if v is None else " ".join("%.1f" % x for x in v[0] + v[1])))


if __name__ == "__main__":
    main()
