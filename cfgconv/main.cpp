// cfgconv: converts the host's robot.cfg to the next record layout.
int main() { return 0; }
