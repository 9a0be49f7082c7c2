// The country-flag atlas: 256 x 256, cells of 18 x 12 in the order of the sorted code
// list, 14 to a row, and the cell for unknown codes at (0, 240). Common flags are drawn
// from a compact description each; every other code gets a neutral cell with its letters.
#include "assetgen/assetgen.h"
#include "assetgen/canvas.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Builds one flag sheet in an in-memory pixel buffer and writes it out as a single PNG. The driver
// first checks that the code list is strictly ascending, then turns each code's index into a cell
// position and picks one of three painters: a parsed description drawn large through cairo and
// averaged down, a hand-placed picture for LAN, or a grey cell with letters. The painters share
// the atlas and write to it through its one opaque put call. A code's index alone decides its
// cell, so inserting or removing a code moves the cells of the codes after it.
const char* const CODES[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW",  "AX",
    "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR",  "BS",
    "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM",  "CN",
    "CO", "CR", "CS", "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC",  "EE",
    "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "FX", "GA", "GB", "GD",  "GE",
    "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY",  "HK",
    "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JE",  "JM",
    "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LAN", "LB",
    "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG",  "MH",
    "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY",  "MZ",
    "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE",  "PF",
    "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS",  "RU",
    "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO",  "SR",
    "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO",  "TP",
    "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG",  "VI",
    "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};
constexpr int CODE_COUNT = sizeof(CODES) / sizeof(CODES[0]);
// 251 codes at 14 to a row fill 17 rows and 13 cells of an eighteenth, so the grid ends at y =
// 216. A change of the list stops the build here until the number is changed too, a reminder that
// cells have moved.
static_assert(CODE_COUNT == 251, "the atlas holds 251 codes");

// 14 cells of 18 pixels use 252 of the 256 columns; a fifteenth would end at 270, outside the
// atlas.
constexpr int CELL_W = 18, CELL_H = 12, PER_ROW = 14, ATLAS = 256;
// This is row 20 of the same grid and ends at y = 252. The list can grow by 29 codes, to 280,
// before its cells reach this one.
constexpr int UNKNOWN_X = 0, UNKNOWN_Y = 240;
// A flag is drawn at 72 x 48, and each atlas pixel averages a 4 x 4 block of that drawing.
constexpr int SS = 4; // supersampling of drawn flags

// Flag descriptions: operations separated by ';', drawn in order over the cell.
//   h|v [n*]RRGGBB ...   horizontal | vertical stripes, optional weights
//   r x y w h C          rectangle in fractions of width and height
//   d x y r C            disc (radius in fractions of the height); dl: its lower half
//   s x y r C            five-pointed star;  sd x y r C: six-pointed outline star
//   m x y r C B          crescent: disc C with a disc B cut from its right
//   t C f                triangle from the hoist, tip at fraction f of the width
//   x B C [I]            cross shifted to the hoist (optional inner colour)
//   dia C                lozenge touching the middle of each edge
//   u x y w h            union flag in that rectangle
//   g x y w h C          grid of small dots (stars of a canton)
struct FlagDef {
    // Must equal an entry of CODES. The table is only searched by the codes of that list, so a
    // description under another code is never drawn.
    const char* code;
    const char* ops;
};

// The first operation of each entry covers the whole cell, which the averaging step relies on
// because it ignores alpha. Later operations paint over earlier ones, so the order inside a string
// matters: ZA draws its larger yellow triangle before the black one, leaving a yellow band.
const FlagDef FLAGS[] = {
    {"AE", "h 00732F FFFFFF 000000; r 0 0 .25 1 FF0000"},
    {"AR", "h 74ACDF FFFFFF 74ACDF; d .5 .5 .13 F6B40E"},
    {"AT", "h ED2939 FFFFFF ED2939"},
    {"AU", "r 0 0 1 1 00008B; u 0 0 .5 .5; s .25 .76 .16 FFFFFF; s .76 .26 .09 FFFFFF; "
           "s .64 .55 .09 FFFFFF; s .88 .48 .09 FFFFFF; s .76 .82 .09 FFFFFF"},
    {"BE", "v 000000 FDDA24 EF3340"},
    {"BG", "h FFFFFF 00966E D62612"},
    {"BR", "r 0 0 1 1 009C3B; dia FFDF00; d .5 .5 .22 002776"},
    {"BY", "h 2*C8313E 1*4AA657; r 0 0 .12 1 FFFFFF"},
    {"CA", "v 1*D52B1E 2*FFFFFF 1*D52B1E; s .5 .52 .3 D52B1E"},
    {"CH", "r 0 0 1 1 DA291C; r .43 .17 .14 .66 FFFFFF; r .3 .39 .4 .22 FFFFFF"},
    {"CL", "h FFFFFF D52B1E; r 0 0 .34 .5 0039A6; s .17 .25 .16 FFFFFF"},
    {"CN", "r 0 0 1 1 EE1C25; s .17 .28 .18 FFFF00; s .34 .1 .06 FFFF00; "
           "s .41 .22 .06 FFFF00; s .41 .37 .06 FFFF00; s .34 .48 .06 FFFF00"},
    {"CO", "h 2*FCD116 1*003893 1*CE1126"},
    {"CZ", "h FFFFFF D7141A; t 11457E .5"},
    {"DE", "h 000000 DD0000 FFCE00"},
    {"DK", "x C8102E FFFFFF"},
    {"EE", "h 0072CE 000000 FFFFFF"},
    {"EG", "h CE1126 FFFFFF 000000; d .5 .5 .1 C09300"},
    {"ES", "h 1*AA151B 2*F1BF00 1*AA151B; r .24 .38 .1 .24 AA151B"},
    {"FI", "x FFFFFF 002F6C"},
    {"FR", "v 002395 FFFFFF ED2939"},
    {"GB", "u 0 0 1 1"},
    {"GR", "h 0D5EAF FFFFFF 0D5EAF FFFFFF 0D5EAF FFFFFF 0D5EAF FFFFFF 0D5EAF; "
           "r 0 0 .38 .56 0D5EAF; r .15 0 .08 .56 FFFFFF; r 0 .22 .38 .12 FFFFFF"},
    {"HK", "r 0 0 1 1 DE2910; s .5 .5 .32 FFFFFF"},
    {"HR", "h FF0000 FFFFFF 171796; r .41 .28 .18 .44 FFFFFF; r .44 .31 .06 .12 FF0000; "
           "r .5 .43 .06 .12 FF0000; r .44 .55 .06 .12 FF0000"},
    {"HU", "h CD2A3E FFFFFF 436F4D"},
    {"ID", "h FF0000 FFFFFF"},
    {"IE", "v 169B62 FFFFFF FF883E"},
    {"IL", "r 0 0 1 1 FFFFFF; r 0 .1 1 .15 0038B8; r 0 .75 1 .15 0038B8; sd .5 .5 .2 0038B8"},
    {"IN", "h FF9933 FFFFFF 138808; d .5 .5 .14 000080; d .5 .5 .08 FFFFFF"},
    {"IR", "h 239F40 FFFFFF DA0000; d .5 .5 .08 DA0000"},
    {"IS", "x 02529C FFFFFF DC1E35"},
    {"IT", "v 009246 FFFFFF CE2B37"},
    {"JP", "r 0 0 1 1 FFFFFF; d .5 .5 .3 BC002D"},
    {"KR", "r 0 0 1 1 FFFFFF; d .5 .5 .25 CD2E3A; dl .5 .5 .25 0047A0; "
           "r .12 .12 .14 .08 000000; r .74 .12 .14 .08 000000; r .12 .8 .14 .08 000000; "
           "r .74 .8 .14 .08 000000"},
    {"KZ", "r 0 0 1 1 00AFCA; d .5 .45 .2 FEC50C"},
    {"LT", "h FDB913 006A44 C1272D"},
    {"LU", "h ED2939 FFFFFF 00A1DE"},
    {"LV", "h 2*9E3039 1*FFFFFF 2*9E3039"},
    {"MA", "r 0 0 1 1 C1272D; s .5 .5 .28 006233"},
    {"MX", "v 006847 FFFFFF CE1126; d .5 .5 .13 8C5A2B"},
    {"MY", "h CC0001 FFFFFF CC0001 FFFFFF CC0001 FFFFFF CC0001; r 0 0 .5 .58 010066; "
           "m .2 .29 .19 FFCC00 010066; s .38 .29 .11 FFCC00"},
    {"NG", "v 008751 FFFFFF 008751"},
    {"NL", "h AE1C28 FFFFFF 21468B"},
    {"NO", "x BA0C2F FFFFFF 00205B"},
    {"NZ", "r 0 0 1 1 00247D; u 0 0 .5 .5; s .76 .26 .1 CC142B; s .64 .52 .1 CC142B; "
           "s .88 .46 .1 CC142B; s .76 .8 .1 CC142B"},
    {"PE", "v D91023 FFFFFF D91023"},
    {"PH", "h 0038A8 CE1126; t FFFFFF .45; s .15 .5 .12 FCD116"},
    {"PK", "r 0 0 1 1 FFFFFF; r .25 0 .75 1 01411C; m .6 .5 .27 FFFFFF 01411C; "
           "s .72 .38 .09 FFFFFF"},
    {"PL", "h FFFFFF DC143C"},
    {"PT", "v 2*006600 3*FF0000; d .4 .5 .22 FFCC00; d .4 .5 .14 FFFFFF; d .4 .5 .09 FF0000"},
    {"RO", "v 002B7F FCD116 CE1126"},
    {"RS", "h C6363C 0C4076 FFFFFF; r .26 .22 .13 .46 C6363C; r .3 .3 .05 .3 FFFFFF"},
    {"RU", "h FFFFFF 0039A6 D52B1E"},
    {"SE", "x 006AA7 FECC00"},
    {"SG", "h EF3340 FFFFFF; m .2 .26 .17 FFFFFF EF3340; s .36 .26 .07 FFFFFF"},
    {"SI", "h FFFFFF 0000FF FF0000; r .22 .18 .14 .36 0000FF; r .25 .22 .08 .1 FFFFFF"},
    {"SK", "h FFFFFF 0B4EA2 EE1C25; r .2 .2 .22 .58 FFFFFF; r .22 .24 .18 .5 EE1C25; "
           "r .29 .28 .04 .36 FFFFFF; r .25 .36 .12 .06 FFFFFF"},
    {"TH", "h 1*A51931 1*F4F5F8 2*2D2A4A 1*F4F5F8 1*A51931"},
    {"TR", "r 0 0 1 1 E30A17; m .38 .5 .27 FFFFFF E30A17; s .62 .5 .11 FFFFFF"},
    {"TW", "r 0 0 1 1 FE0000; r 0 0 .5 .5 000095; s .25 .25 .16 FFFFFF"},
    {"UA", "h 0057B7 FFD700"},
    {"US", "h B22234 FFFFFF B22234 FFFFFF B22234 FFFFFF B22234; r 0 0 .44 .58 3C3B6E; "
           "g 0 0 .44 .58 FFFFFF"},
    {"UY", "h FFFFFF 0038A8 FFFFFF 0038A8 FFFFFF 0038A8 FFFFFF 0038A8 FFFFFF; "
           "r 0 0 .4 .56 FFFFFF; d .2 .28 .15 FCD116"},
    {"VE", "h FFCC00 00247D CF142B; g .3 .38 .4 .2 FFFFFF"},
    {"VN", "r 0 0 1 1 DA251D; s .5 .5 .32 FFFF00"},
    {"ZA", "h E03C31 001489; r 0 .36 1 .28 FFFFFF; r 0 .42 1 .16 007A4D; t FFB612 .42; "
           "t 000000 .34"},
};

// Reads up to the first character that is not a hex digit and does not report malformed input;
// text without any digits gives 0, which is black.
uint32_t hex(const std::string& s) {
    return uint32_t(strtoul(s.c_str(), nullptr, 16));
}

// Walks 2 * points corners that alternate between radius r and r * inner, starting straight up
// because y grows downwards. With 5 points the step is 36 degrees. HK on the 72 x 48 drawing has
// centre (36, 24) and r = 15.36, so its first corner is (36, 8.64). The caller sets the colour
// beforehand.
void star(cairo_t* cr, double cx, double cy, double r, int points, double inner) {
    for(int i = 0; i < points * 2; i++) {
        double a = -M_PI / 2 + i * M_PI / points;
        double rr = (i % 2) ? r * inner : r;
        if(i == 0)
            cairo_move_to(cr, cx + rr * cos(a), cy + rr * sin(a));
        else
            cairo_line_to(cr, cx + rr * cos(a), cy + rr * sin(a));
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Draws back to front: blue field, white then red diagonals, white then red upright cross. The
// clip confines the paint call and the overlong diagonals to the rectangle, which lets the same
// code serve a full flag and a canton.
void union_flag(cairo_t* cr, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    set_colour(cr, 0x012169);
    cairo_paint(cr);
    // Square caps lengthen each diagonal by half its width so that it fills the corners; the clip
    // trims what sticks out.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    for(int pass = 0; pass < 2; pass++) {
        set_colour(cr, pass ? 0xC8102E : 0xFFFFFF);
        cairo_set_line_width(cr, h * (pass ? 0.08 : 0.2));
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + w, y + h);
        cairo_move_to(cr, x + w, y);
        cairo_line_to(cr, x, y + h);
        cairo_stroke(cr);
    }
    // Runs after both diagonal passes so that the white border of the upright cross cuts through
    // the red diagonals. At h = 48 the white bars are 16.32 thick and the red ones 9.6.
    for(int pass = 0; pass < 2; pass++) {
        set_colour(cr, pass ? 0xC8102E : 0xFFFFFF);
        double t = h * (pass ? 0.2 : 0.34);
        cairo_rectangle(cr, x + w / 2 - t / 2, y, t, h);
        cairo_rectangle(cr, x, y + h / 2 - t / 2, w, t);
        cairo_fill(cr);
    }
    // Lifts the clip along with the line settings. Without this, later operations such as the
    // stars of AU would be cut to the canton.
    cairo_restore(cr);
}

// Draws one description onto a w x h canvas.
void draw_flag(cairo_t* cr, const char* ops, double w, double h) {
    std::stringstream all(ops);
    std::string op;
    // Splits at semicolons; the stream extraction below skips the space after each one. A blank
    // operation between two semicolons has an empty name and ends in the failure branch.
    while(std::getline(all, op, ';')) {
        std::stringstream in(op);
        std::string name;
        in >> name;
        std::vector<std::string> args;
        for(std::string a; in >> a;)
            args.push_back(a);
        // A missing operand throws from at(), while text that is not a number reads as 0.
        auto num = [&](size_t i) { return atof(args.at(i).c_str()); };
        if(name == "h" || name == "v") {
            std::vector<std::pair<double, uint32_t>> stripes;
            double total = 0;
            for(const std::string& a : args) {
                // Without a '*' the position is npos, and adding 1 wraps it to 0, so the whole
                // argument is the colour and the weight is 1. For \"2*C8313E\" atof stops at the
                // '*' and gives 2, and the colour starts at index 2.
                size_t star_at = a.find('*');
                double weight = star_at == std::string::npos ? 1 : atof(a.c_str());
                stripes.push_back({weight, hex(a.substr(star_at + 1))});
                total += weight;
            }
            double at = 0;
            // Both edges come from the running sum, so each stripe starts exactly where the
            // previous one ended. BY has weights 2 and 1: the first stripe covers 0 to 2/3, or 32
            // of 48 rows, and the second the remaining 16.
            for(auto [weight, colour] : stripes) {
                set_colour(cr, colour);
                double from = at / total, to = (at + weight) / total;
                if(name == "h")
                    cairo_rectangle(cr, 0, from * h, w, (to - from) * h);
                else
                    cairo_rectangle(cr, from * w, 0, (to - from) * w, h);
                cairo_fill(cr);
                at += weight;
            }
        } else if(name == "r") {
            set_colour(cr, hex(args.at(4)));
            cairo_rectangle(cr, num(0) * w, num(1) * h, num(2) * w, num(3) * h);
            cairo_fill(cr);
        } else if(name == "d" || name == "dl") {
            // The centre scales with width and height separately but the radius with the height
            // alone, which keeps the disc round in a cell that is not square. Angles from 0 to pi
            // pass through the bottom, and the fill closes the half disc along its diameter.
            set_colour(cr, hex(args.at(3)));
            if(name == "d")
                cairo_arc(cr, num(0) * w, num(1) * h, num(2) * h, 0, 2 * M_PI);
            else
                cairo_arc(cr, num(0) * w, num(1) * h, num(2) * h, 0, M_PI);
            cairo_fill(cr);
        } else if(name == "s") {
            set_colour(cr, hex(args.at(3)));
            star(cr, num(0) * w, num(1) * h, num(2) * h, 5, 0.42);
        } else if(name == "sd") {
            set_colour(cr, hex(args.at(3)));
            double cx = num(0) * w, cy = num(1) * h, r = num(2) * h;
            cairo_set_line_width(cr, h * 0.05);
            // Two stroked triangles, the first pointing up and the second down, with corners 120
            // degrees apart. Closing each path joins its last corner properly instead of leaving
            // two loose line ends.
            for(int k = 0; k < 2; k++) {
                for(int i = 0; i < 3; i++) {
                    double a = (k ? M_PI / 2 : -M_PI / 2) + i * 2 * M_PI / 3;
                    if(i == 0)
                        cairo_move_to(cr, cx + r * cos(a), cy + r * sin(a));
                    else
                        cairo_line_to(cr, cx + r * cos(a), cy + r * sin(a));
                }
                cairo_close_path(cr);
                cairo_stroke(cr);
            }
        } else if(name == "m") {
            double cx = num(0) * w, cy = num(1) * h, r = num(2) * h;
            set_colour(cr, hex(args.at(3)));
            cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
            cairo_fill(cr);
            // The bite is painted, not erased, so its colour has to match what lies behind the
            // crescent. Its left edge is at cx - 0.55 r and its right edge at cx + 1.05 r, which
            // leaves a crescent 0.45 r thick on the left and open on the right.
            set_colour(cr, hex(args.at(4)));
            cairo_arc(cr, cx + r * 0.25, cy, r * 0.8, 0, 2 * M_PI);
            cairo_fill(cr);
        } else if(name == "t") {
            set_colour(cr, hex(args.at(0)));
            cairo_move_to(cr, 0, 0);
            cairo_line_to(cr, num(1) * w, h / 2);
            cairo_line_to(cr, 0, h);
            cairo_close_path(cr);
            cairo_fill(cr);
        } else if(name == "x") {
            // The first colour floods the entire drawing and the bars go on top. On the 72 x 48
            // drawing the upright is centred at x = 25.92, and the bars are 9.6 thick, or 13.44
            // when a third colour asks for an inner cross of half that thickness.
            set_colour(cr, hex(args.at(0)));
            cairo_paint(cr);
            // The upright sits a third of the way in; bars one sixth of the height thick,
            // or a quarter with an inner cross.
            double t = h * (args.size() > 2 ? 0.28 : 0.2), cx = w * 0.36;
            set_colour(cr, hex(args.at(1)));
            cairo_rectangle(cr, cx - t / 2, 0, t, h);
            cairo_rectangle(cr, 0, h / 2 - t / 2, w, t);
            cairo_fill(cr);
            if(args.size() > 2) {
                double ti = t * 0.5;
                set_colour(cr, hex(args.at(2)));
                cairo_rectangle(cr, cx - ti / 2, 0, ti, h);
                cairo_rectangle(cr, 0, h / 2 - ti / 2, w, ti);
                cairo_fill(cr);
            }
        } else if(name == "dia") {
            // The corners keep a margin of 8% at the sides and 10% at the top and bottom, so the
            // field colour shows all round.
            set_colour(cr, hex(args.at(0)));
            cairo_move_to(cr, w * 0.08, h / 2);
            cairo_line_to(cr, w / 2, h * 0.1);
            cairo_line_to(cr, w * 0.92, h / 2);
            cairo_line_to(cr, w / 2, h * 0.9);
            cairo_close_path(cr);
            cairo_fill(cr);
        } else if(name == "u") {
            union_flag(cr, num(0) * w, num(1) * h, num(2) * w, num(3) * h);
        } else if(name == "g") {
            set_colour(cr, hex(args.at(4)));
            double x = num(0) * w, y = num(1) * h, gw = num(2) * w, gh = num(3) * h;
            for(int j = 0; j < 3; j++)
                for(int i = 0; i < 4; i++) {
                    // Odd rows shift right by a quarter step. Dividing by 4.25 makes room for that
                    // shift: the outermost centres lie at 0.5 / 4.25 = 0.118 and 3.75 / 4.25 =
                    // 0.882 of the width, equally far from both sides.
                    double px = x + gw * (i + 0.5 + (j % 2) * 0.25) / 4.25;
                    double py = y + gh * (j + 0.5) / 3;
                    cairo_arc(cr, px, py, h * 0.035, 0, 2 * M_PI);
                    // Filling after each dot empties the path; otherwise the next arc would be
                    // joined to this one by a line.
                    cairo_fill(cr);
                }
        } else {
            assetgen_fail("unknown flag operation '" + name + "'");
        }
    }
}

struct Atlas {
    // Starts as zeros, so pixels that no cell writes, such as the four columns at the right, stay
    // fully transparent.
    std::vector<uint8_t> px = std::vector<uint8_t>(ATLAS * ATLAS * 4, 0);
    void put(int x, int y, uint32_t rgb) {
        // Rows run from the top with four bytes per pixel. There is no range check: x and y must
        // both lie in 0..255.
        uint8_t* p = &px[(size_t(y) * ATLAS + x) * 4];
        p[0] = uint8_t(rgb >> 16);
        p[1] = uint8_t(rgb >> 8);
        p[2] = uint8_t(rgb);
        p[3] = 255;
    }
};

// Neutral cell: grey with a darker rim and the code in 3 x 5 letters.
void placeholder(Atlas& a, int x0, int y0, const char* label) {
    for(int y = 0; y < CELL_H; y++)
        for(int x = 0; x < CELL_W; x++) {
            bool rim = x == 0 || y == 0 || x == CELL_W - 1 || y == CELL_H - 1;
            a.put(x0 + x, y0 + y, rim ? 0x4A4E56 : 0x767B84);
        }
    int n = int(strlen(label));
    // Each letter takes three columns plus a gap, without a gap after the last. \"AD\" is 7 wide
    // and starts at column (18 - 7 + 1) / 2 = 6; \"?\" is 3 wide and starts at column 8.
    int width = n * 4 - 1;
    int lx = x0 + (CELL_W - width + 1) / 2, ly = y0 + 4;
    for(int i = 0; i < n; i++) {
        const uint8_t* rows = pixel_glyph_3x5(label[i]);
        if(!rows)
            continue;
        // Bit 2 is the left column, hence 4 >> b. A character without a glyph was skipped above
        // but still keeps its four columns.
        for(int r = 0; r < 5; r++)
            for(int b = 0; b < 3; b++)
                if(rows[r] & (4 >> b))
                    a.put(lx + i * 4 + b, ly + r, 0xF0F0F0);
    }
}

// Local network: three linked nodes on dark blue, drawn pixel by pixel.
void lan_cell(Atlas& a, int x0, int y0) {
    for(int y = 0; y < CELL_H; y++)
        for(int x = 0; x < CELL_W; x++)
            a.put(x0 + x, y0 + y, 0x1E3A6E);
    const uint32_t line = 0x9FC4F0, node = 0xFFFFFF;
    for(int x = 4; x <= 13; x++)
        a.put(x0 + x, y0 + 6, line); // bus
    for(int y = 3; y <= 6; y++)
        a.put(x0 + 8, y0 + y, line);
    for(int y = 6; y <= 8; y++) {
        a.put(x0 + 4, y0 + y, line);
        a.put(x0 + 13, y0 + y, line);
    }
    auto box = [&](int x, int y) {
        for(int j = 0; j < 3; j++)
            for(int i = 0; i < 3; i++)
                a.put(x0 + x + i, y0 + y + j, node);
    };
    // The boxes come last and cover the line ends. Their centre columns are 8, 4 and 13, the same
    // columns as the three upright lines.
    box(7, 1);
    box(3, 8);
    box(12, 8);
}

void drawn_cell(Atlas& a, int x0, int y0, const char* ops) {
    Canvas c(CELL_W * SS, CELL_H * SS);
    draw_flag(c.cr(), ops, CELL_W * SS, CELL_H * SS);
    std::vector<uint8_t> big = c.rgba();
    for(int y = 0; y < CELL_H; y++)
        for(int x = 0; x < CELL_W; x++) {
            // Sums the 16 samples of a pixel by channel. The largest sum, 16 * 255 = 4080, is far
            // inside the range of the type.
            uint32_t sum[3] = {0, 0, 0};
            for(int j = 0; j < SS; j++)
                for(int i = 0; i < SS; i++) {
                    const uint8_t* p = &big[((size_t(y) * SS + j) * CELL_W * SS + x * SS + i) * 4];
                    for(int k = 0; k < 3; k++)
                        sum[k] += p[k];
                }
            // Adding n / 2 rounds to nearest: eight white and eight black samples sum to 2040, and
            // (2040 + 8) / 16 = 128. Full white gives exactly 255, so no channel spills into its
            // neighbour when they are packed.
            const uint32_t n = SS * SS;
            a.put(x0 + x, y0 + y,
                  (sum[0] + n / 2) / n << 16 | (sum[1] + n / 2) / n << 8 | (sum[2] + n / 2) / n);
        }
}

} // namespace

void generate_flags(const std::string& root) {
    // Equal neighbours fail as well, so the check also rules out duplicates. \"LAN\" belongs
    // between \"LA\" and \"LB\" in this order.
    for(int i = 1; i < CODE_COUNT; i++)
        if(strcmp(CODES[i - 1], CODES[i]) >= 0)
            assetgen_fail("flag codes out of order at " + std::string(CODES[i]));
    Atlas atlas;
    for(int i = 0; i < CODE_COUNT; i++) {
        // DK has index 58, so it lies in column 58 % 14 = 2 and row 58 / 14 = 4, at pixel (36,
        // 48).
        int x0 = (i % PER_ROW) * CELL_W, y0 = (i / PER_ROW) * CELL_H;
        const char* ops = nullptr;
        // The search runs to the end of the table, so if a code had two descriptions the later one
        // would be used.
        for(const FlagDef& f : FLAGS)
            if(strcmp(f.code, CODES[i]) == 0)
                ops = f.ops;
        if(ops)
            drawn_cell(atlas, x0, y0, ops);
        else if(strcmp(CODES[i], "LAN") == 0)
            lan_cell(atlas, x0, y0);
        else
            placeholder(atlas, x0, y0, CODES[i]);
    }
    placeholder(atlas, UNKNOWN_X, UNKNOWN_Y, "?");
    write_png(root, "png/ui/flags.png", atlas.px, ATLAS, ATLAS);
}
