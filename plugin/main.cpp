// vorlane: the plug-in the host starts with nine arguments.
int main() { return 255; }
