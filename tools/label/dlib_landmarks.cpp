// Teacher for the labelling step only (never linked into the libraries):
// reads lines "ID PATH" on stdin, finds the largest frontal face in each image
// with dlib's HOG detector and prints
//   ID x1 y1 x2 y2 lx ly rx ry
// (face box and the two eye centres, the mean of the six eye-contour landmarks,
// left = smaller x), or "ID none" when no face is found.
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_io.h>

#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: dlib_landmarks shape_predictor_68_face_landmarks.dat [upsample] < list\n";
        return 2;
    }
    const int upsample = argc > 2 ? std::stoi(argv[2]) : 1;
    const bool all = argc > 3 && std::string(argv[3]) == "all";   // every face, not the largest only
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor predictor;
    dlib::deserialize(argv[1]) >> predictor;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string id, path;
        if (!(in >> id >> path))
            continue;
        dlib::array2d<unsigned char> img;
        try {
            dlib::load_image(img, path);
        } catch (...) {
            std::cout << id << " none" << std::endl;
            continue;
        }
        double scale = 1.0;
        for (int i = 0; i < upsample; ++i) {
            dlib::pyramid_up(img);
            scale *= 2.0;
        }
        std::vector<dlib::rectangle> faces = detector(img);
        if (faces.empty()) {
            std::cout << id << " none" << std::endl;
            continue;
        }
        dlib::rectangle largest = faces[0];
        for (const auto& f : faces)
            if (f.area() > largest.area())
                largest = f;
        if (!all)
            faces.assign(1, largest);
        for (const dlib::rectangle& best : faces) {
        dlib::full_object_detection shape = predictor(img, best);
        double ax = 0, ay = 0, bx = 0, by = 0;
        for (int i = 36; i < 42; ++i) {
            ax += shape.part(i).x();
            ay += shape.part(i).y();
        }
        for (int i = 42; i < 48; ++i) {
            bx += shape.part(i).x();
            by += shape.part(i).y();
        }
        ax /= 6 * scale; ay /= 6 * scale; bx /= 6 * scale; by /= 6 * scale;
        if (bx < ax) {
            std::swap(ax, bx);
            std::swap(ay, by);
        }
        std::cout << id << ' ' << best.left() / scale << ' ' << best.top() / scale << ' ' << best.right() / scale << ' '
                  << best.bottom() / scale << ' ' << ax << ' ' << ay << ' ' << bx << ' ' << by << std::endl;
        }
    }
    return 0;
}
