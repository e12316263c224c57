// Links every core library; the test reads its shared-library dependencies.
int main() {
    return 0;
}
