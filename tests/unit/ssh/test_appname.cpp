// The application name that the alert texts insert; the session engine
// defines it in the program.
extern const char appname[];
const char appname[] = "Fennick";
